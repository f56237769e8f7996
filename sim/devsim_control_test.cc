// The control socket as tests use it: reading the device, changing its memory and clock,
// and the exchange log.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "test_support.h"

namespace devsim::testing {
namespace {

// Each test starts its own simulator process and a host port on its serial link, and fails at
// setup if the port cannot be used.
class SimControl : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(port_.ok()); }
  SimProcess sim_;
  // port_ is declared after sim_, so it is constructed from sim_.link() only once the simulator
  // exists.
  HostPort port_{sim_.link()};
};

TEST_F(SimControl, VatRatesAndMemoryPatchesReachTheDevice) {
  ASSERT_TRUE(sim_.Control({{"op", "set_vat"}, {"rates", {"21.00", "11.00", "100.00", "100.02"}}}).at("ok"));
  EXPECT_EQ(port_.Exchange(97, "").data, "21.00,11.00,100.00,100.02");
  // set_vat needs all four rates; a single rate is refused.
  EXPECT_FALSE(sim_.Control({{"op", "set_vat"}, {"rates", {"21.00"}}}).at("ok"));
  ASSERT_TRUE(sim_.Control({{"op", "patch_state"}, {"patch", {{"cash", 5000}, {"text_lines", {{"40", "SC ALT SRL"}}}}}})
                  .at("ok"));
  // The patched cash of 5000 bani reads back through command 70 as "50.00".
  EXPECT_EQ(port_.Exchange(70, "0").fields[1], "50.00");
  EXPECT_EQ(port_.Exchange(149, "R40").data, "SC ALT SRL");
  EXPECT_EQ(sim_.Control({{"op", "state"}}).at("state").at("cash"), 5000);
}

TEST_F(SimControl, ClockAdvanceMakesTheZReportOverdue) {
  for (const auto& c : SampleShopSetup()) port_.Exchange(c.cmd, c.data);
  // One completed document gives the day an opening time. After 25 hours the Z report is overdue,
  // and command 48 is then refused with error 82.
  for (const auto& c : std::vector<Command>{{48, "1,1"}, {58, "+1*1.000"}, {56, ""}}) {
    ASSERT_EQ(port_.Exchange(c.cmd, c.data).ErrorNumber(), 0);
  }
  ASSERT_TRUE(sim_.Control({{"op", "set_clock"}, {"advance_seconds", 25 * 3600}}).at("ok"));
  EXPECT_TRUE(sim_.Control({{"op", "status"}}).at("daily_z_overdue").get<bool>());
  EXPECT_EQ(port_.Exchange(48, "1,1").ErrorNumber(), 82);
  ASSERT_TRUE(sim_.Control({{"op", "set_clock"}, {"time", "2031-05-06T07:08:09"}}).at("ok"));
  // The device clock reads back as day-month-two-digit-year.
  EXPECT_EQ(port_.Exchange(62, "").data, "06-05-31 07:08:09");
  EXPECT_FALSE(sim_.Control({{"op", "set_clock"}, {"time", "yesterday"}}).at("ok"));
}

TEST_F(SimControl, LogShowsWhatTheHostSentAndHowItWasAnswered) {
  ASSERT_TRUE(sim_.Control({{"op", "clear_log"}}).at("ok"));
  port_.ExchangeWithSeq(0x41, 90, "1");
  // Sending the same sequence number again is logged with the outcome "repeat" instead of being
  // answered a second time.
  port_.ExchangeWithSeq(0x41, 90, "1");
  auto log = sim_.Control({{"op", "log"}}).at("exchanges");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].at("cmd"), 90);
  EXPECT_EQ(log[0].at("data"), "1");
  EXPECT_EQ(log[0].at("status"), "80 80 C0 80 80 B8");
  EXPECT_EQ(log[0].at("outcome"), "answered");
  EXPECT_EQ(log[1].at("outcome"), "repeat");
}

TEST_F(SimControl, BadRequestsAreAnsweredWithAnErrorAndTheSocketStaysUsable) {
  EXPECT_FALSE(sim_.Control({{"op", "fly"}}).at("ok"));
  // A JSON array is refused by Answer's object check before it reaches the simulator.
  EXPECT_FALSE(sim_.Control(nlohmann::json::array({1, 2})).at("ok"));
  EXPECT_FALSE(sim_.Control({{"op", "patch_state"}, {"patch", {{"cash", "lots"}}}}).at("ok"));
  // After the failed requests, the same connection still answers normally.
  EXPECT_TRUE(sim_.Control({{"op", "status"}}).at("ok"));
}

}  // namespace
}  // namespace devsim::testing
