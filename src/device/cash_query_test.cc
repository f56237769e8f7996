/*
 * Runs the cash query against a device simulator process reached over a port link, and against a
 * pseudo-terminal responder with a fixed answer. Before each fixture test, settings are loaded
 * from a temporary home, the catalogue is built and the port is opened at 115200. The tests check
 * the parsed amount and that the query answers while printing is refused. They also check that
 * failures carry the device layer's text, and that the catalogue's command 70 keeps its
 * attributes, because the query changes only its own copy.
 */
#include "device/cash_query.h"

#include <gtest/gtest.h>

#include "config/testing/settings_home.h"
#include "device/catalogue.h"
#include "device/command_execution.h"
#include "device/serial_port.h"
#include "device/testing/devsim_process.h"
#include "device/testing/pty_responder.h"

namespace tarvo {
namespace {

class CashQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    BuildCatalogue();
    ASSERT_TRUE(sim_.Started());
    ASSERT_EQ(port_.Open(sim_.Link(), 115200), OpenResult::kOpened);
  }
  const ComandaDatecs& Command70() {
    std::string error;
    return *CommandWithCommandCode(70, error);
  }
  // Declared first so it is destroyed last: the port and the simulator close while the settings
  // store is still loaded.
  testing::SettingsHome home_;
  testing::DevSimProcess sim_{TARVO_DEVSIM_PATH};
  Tserial port_;
};

TEST_F(CashQueryTest, ReadsTheDrawerAndRestoresTheCommand) {
  std::string error;
  // Command 70 with an amount first puts 125.50 into the simulated drawer, so the query has a
  // known total to read.
  ASSERT_TRUE(ProcessLine(&port_, "70,125.50", nullptr, error)) << error;
  Amount cash;
  ASSERT_TRUE(QueryCashAmount(&port_, cash, error)) << error;
  EXPECT_EQ(cash.TwoDecimals(), "125.50");
  EXPECT_FALSE(Command70().AcceptNotPerformed);
  EXPECT_TRUE(Command70().CheckPrintingStatus);
}

TEST_F(CashQueryTest, AnswersEvenWhileTheDeviceRefusesPrinting) {
  // Paper out: a printing command would fail its check, the query must not.
  ASSERT_TRUE(sim_.Control({{"op", "fault"}, {"kind", "paper_out"}})["ok"].get<bool>());
  // Starts non-zero, so IsZero proves that the query overwrote it.
  Amount cash = Amount::FromWhole(1);
  std::string error;
  ASSERT_TRUE(QueryCashAmount(&port_, cash, error)) << error;
  EXPECT_TRUE(cash.IsZero());
}

TEST_F(CashQueryTest, FailureStillRestoresTheCommand) {
  // The simulator answers the next five frames with NAK, and the error text is the device layer's,
  // passed through unchanged.
  sim_.Control({{"op", "fault"}, {"kind", "nak"}, {"count", 5}});
  Amount cash;
  std::string error;
  EXPECT_FALSE(QueryCashAmount(&port_, cash, error));
  EXPECT_EQ(error, "ERROR NAK Received from printer");
  EXPECT_FALSE(Command70().AcceptNotPerformed);
  EXPECT_TRUE(Command70().CheckPrintingStatus);
}

TEST(CashQuery, NonNumericCashIsReported) {
  testing::SettingsHome home;
  BuildCatalogue();
  testing::PtyResponder device;
  // The answer carries "n/a" where a number is expected, so the query fails with its
  // unreadable-amount text.
  device.SetHandler([](const testing::Request& r) { return testing::AnswerFrame(r.seq, r.cmd, "P,n/a,0,0"); });
  device.Start();
  Tserial port;
  ASSERT_EQ(port.Open(device.SlavePath(), 115200), OpenResult::kOpened);
  Amount cash;
  std::string error;
  EXPECT_FALSE(QueryCashAmount(&port, cash, error));
  EXPECT_EQ(error, "Cannot obtain CASH amount from fiscal device");
}

}  // namespace
}  // namespace tarvo
