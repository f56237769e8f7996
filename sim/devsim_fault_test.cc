// Every fault the control interface can inject, seen from the host's side of the line.
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace devsim::testing {
namespace {

using std::chrono::milliseconds;

// Every test starts with the shop setup already done on an open port, so faults act on a device
// that can sell.
class SimFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = std::make_unique<HostPort>(sim_.link());
    ASSERT_TRUE(port_->ok());
    // Each setup command must be accepted with a "P" first field before any fault is injected.
    for (const auto& c : SampleShopSetup()) ASSERT_EQ(port_->Exchange(c.cmd, c.data).fields[0], "P");
  }

  void Inject(nlohmann::json fault) {
    // The kind and its settings come from the caller. op is added here, so each test passes only
    // the fault itself.
    fault["op"] = "fault";
    auto answer = sim_.Control(fault);
    ASSERT_TRUE(answer.at("ok").get<bool>()) << answer.dump();
  }

  // Counts everything the simulator has printed, so a test can see whether a command ran twice.
  int Documents() { return static_cast<int>(sim_.Documents().size()); }

  // Opens the link again until the device answers, after the line went away.
  void Reconnect() {
    port_.reset();
    // The line goes down a moment after the fault is injected, and until the
    // new one is linked the link may still name the old line: let it go
    // first, and take a failed write there as "not back yet".
    std::this_thread::sleep_for(milliseconds(400));
    // Up to 100 tries, 100 ms apart, after the first pause. An exception while opening or
    // exchanging counts as a failed try.
    for (int attempt = 0; attempt < 100; ++attempt) {
      try {
        auto port = std::make_unique<HostPort>(sim_.link());
        if (port->ok()) {
          // Only a checksum-valid answer proves the new line works, and only then does the new
          // port replace port_.
          Answer a = port->Exchange(90, "1");
          if (a.checksum_ok) {
            port_ = std::move(port);
            return;
          }
        }
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(milliseconds(100));
    }
    FAIL() << "the device did not come back";
  }

  SimProcess sim_;
  std::unique_ptr<HostPort> port_;
};

TEST_F(SimFaults, NakRefusesTheNextRequestsWithoutExecutingThem) {
  Inject({{"kind", "nak"}, {"count", 2}});
  // The two NAKs are used up by the first two requests, and the third request runs.
  EXPECT_TRUE(port_->Exchange(48, "1,1").nak);
  EXPECT_TRUE(port_->Exchange(48, "1,1").nak);
  Answer third = port_->Exchange(48, "1,1");
  ASSERT_TRUE(third.checksum_ok);
  EXPECT_EQ(third.ErrorNumber(), 0);  // the NAKed opens did not open a receipt
  EXPECT_TRUE(third.Bit(23));
}

TEST_F(SimFaults, DroppedAnswerIsSentAgainForTheSameSequenceWithoutRepeatingTheWork) {
  Inject({{"kind", "drop"}});
  int before = Documents();
  // The frame is sent by hand with sequence 0x50, so the retry can reuse the very same number.
  port_->WriteRaw(RequestFrame(0x50, 69, "3"));
  // The answer is dropped, so nothing ending in ETX arrives within 800 ms.
  EXPECT_TRUE(port_->Collect('\x03', milliseconds(800)).timed_out);
  // Repeating the same sequence brings back the stored answer, and the document count grows by
  // one, not two.
  Answer resent = port_->ExchangeWithSeq(0x50, 69, "3");
  ASSERT_TRUE(resent.checksum_ok);
  EXPECT_EQ(resent.seq, 0x50);
  EXPECT_EQ(Documents(), before + 1);
}

TEST_F(SimFaults, CorruptedChecksumSpoilsOnlyTheNextAnswer) {
  Inject({{"kind", "corrupt_checksum"}});
  Answer bad = port_->Exchange(90, "1");
  EXPECT_FALSE(bad.timed_out);
  EXPECT_FALSE(bad.checksum_ok);
  // The status is still six bytes long, so only the checksum is spoiled, not the frame's layout.
  EXPECT_EQ(bad.status.size(), 6u);
  // One injection spoils one answer, and the next exchange is clean again.
  EXPECT_TRUE(port_->Exchange(90, "1").checksum_ok);
}

TEST_F(SimFaults, TruncatedAnswerStopsAfterTheSeparator) {
  Inject({{"kind", "truncate"}});
  Answer cut = port_->Exchange(97, "");
  ASSERT_FALSE(cut.timed_out);
  // The answer ends right after the separator byte 0x04 and the terminator 0x03, so its checksum
  // cannot match.
  EXPECT_EQ(cut.raw.back(), '\x03');
  EXPECT_EQ(cut.raw[cut.raw.size() - 2], '\x04');
  EXPECT_FALSE(cut.checksum_ok);
  EXPECT_TRUE(port_->Exchange(97, "").checksum_ok);
}

TEST_F(SimFaults, DelayedAnswerArrivesLateAndSilently) {
  Inject({{"kind", "delay"}, {"ms", 1500}});
  port_->WriteRaw(RequestFrame(0x60, 90, "1"));
  // 300 ms is well short of the 1500 ms delay, and no SYN bytes arrive during the wait.
  Answer early = port_->Collect('\x03', milliseconds(300));
  EXPECT_TRUE(early.timed_out);
  EXPECT_EQ(early.syn_count, 0);
  // The same answer then arrives inside the longer wait without the request being sent again.
  Answer late = port_->Collect('\x03', milliseconds(10000));
  EXPECT_TRUE(late.checksum_ok);
}

TEST_F(SimFaults, SynStormKeepsTheHostWaitingThenAnswers) {
  // For 700 ms the device sends SYN bytes. Exchange keeps waiting through them and counts more
  // than two before the real answer.
  Inject({{"kind", "syn_storm"}, {"ms", 700}});
  Answer a = port_->Exchange(90, "1");
  ASSERT_TRUE(a.checksum_ok);
  EXPECT_GT(a.syn_count, 2);
}

TEST_F(SimFaults, PaperOutRefusesPrintingUntilPaperIsBack) {
  Inject({{"kind", "paper_out"}});
  Answer refused = port_->Exchange(48, "1,1");
  // Bit 20 is set and bit 23 stays clear, so the open did not take effect.
  EXPECT_TRUE(refused.Bit(20));
  EXPECT_FALSE(refused.Bit(23));
  EXPECT_EQ(refused.ErrorNumber(), 0);  // the status bits alone say why
  EXPECT_TRUE(port_->Exchange(97, "").Bit(20));  // queries still work
  Inject({{"kind", "paper_back"}});
  Answer opened = port_->Exchange(48, "1,1");
  EXPECT_FALSE(opened.Bit(20));
  EXPECT_TRUE(opened.Bit(23));
}

TEST_F(SimFaults, LeavingPcModeClearsPrintingAllowedForAWhile) {
  // The 60000 ms window outlasts the test, so the mode stays off until pc_mode_on ends it early.
  Inject({{"kind", "pc_mode_off"}, {"ms", 60000}});
  Answer refused = port_->Exchange(48, "1,1");
  EXPECT_FALSE(refused.Bit(26));
  EXPECT_FALSE(refused.Bit(23));
  Inject({{"kind", "pc_mode_on"}});
  EXPECT_TRUE(port_->Exchange(48, "1,1").Bit(26));
}

TEST_F(SimFaults, OverdueZReportRefusesSalesWithError82UntilAZ) {
  Inject({{"kind", "z_overdue"}});
  Answer refused = port_->Exchange(48, "1,1");
  // Bit 12 is set with error 82 until a Z report ("1N") runs. After that, the same open succeeds.
  EXPECT_TRUE(refused.Bit(12));
  EXPECT_EQ(refused.ErrorNumber(), 82);
  ASSERT_EQ(port_->Exchange(69, "1N").ErrorNumber(), 0);
  Answer opened = port_->Exchange(48, "1,1");
  EXPECT_FALSE(opened.Bit(12));
  EXPECT_TRUE(opened.Bit(23));
}

TEST_F(SimFaults, DisconnectBreaksTheHostsPortAndTheLinkLeadsToTheNewOne) {
  const int old_fd = port_->fd();
  Inject({{"kind", "disconnect"}, {"ms", 300}});
  pollfd p{old_fd, POLLIN, 0};
  // The old descriptor must become readable within 5 s. Either a hang-up flag or a read of zero or
  // fewer bytes shows the line went away.
  ASSERT_EQ(::poll(&p, 1, 5000), 1);
  char byte;
  EXPECT_TRUE((p.revents & POLLHUP) || ::read(old_fd, &byte, 1) <= 0);
  Reconnect();
  // After reconnecting, the link names the new slave, the same path the control status reports.
  EXPECT_EQ(std::filesystem::read_symlink(sim_.link()).string(),
            sim_.Control({{"op", "status"}}).at("slave").get<std::string>());
}

TEST_F(SimFaults, PowerCycleLosesTheOpenReceipt) {
  ASSERT_TRUE(port_->Exchange(48, "1,1").Bit(23));
  // A sale of one item at 2.50 sits in the open receipt that the power cycle then loses.
  ASSERT_EQ(port_->Exchange(58, "+1*1.000,@2.50$0").ErrorNumber(), 0);
  Inject({{"kind", "power_cycle"}, {"ms", 200}});
  Reconnect();
  Answer status = port_->Exchange(90, "1");
  EXPECT_FALSE(status.Bit(23));
  Answer day = port_->Exchange(110, "A");
  EXPECT_EQ(day.fields[2], "0.00");  // cash of the day: the lost sale never counted
  // The lost receipt still leaves a fiscal document, whose lines hold the text checked below.
  auto last = sim_.Documents().back();
  EXPECT_EQ(last.at("kind"), "fiscal");
  EXPECT_NE(last.at("lines").dump().find("BON FISCAL ANULAT"), std::string::npos);
}

TEST_F(SimFaults, NearlyFullFiscalMemoryWarnsThenRefusesTheZReport) {
  // With one free record left, the first Z fits and sets bit 43. The second Z is refused with bit
  // 44 and an error, and so is opening a receipt.
  Inject({{"kind", "fm_nearly_full"}, {"free", 1}});
  Answer z = port_->Exchange(69, "1N");
  EXPECT_TRUE(z.Bit(43));
  EXPECT_EQ(z.ErrorNumber(), 0);
  Answer refused = port_->Exchange(69, "1N");
  EXPECT_TRUE(refused.Bit(44));
  EXPECT_NE(refused.ErrorNumber(), 0);
  EXPECT_NE(port_->Exchange(48, "1,1").ErrorNumber(), 0);
}

TEST_F(SimFaults, ResetClearsEveryPendingFault) {
  // Three faults of different kinds are pending together. One reset_faults clears them all, so the
  // open then succeeds at once.
  Inject({{"kind", "nak"}, {"count", 5}});
  Inject({{"kind", "paper_out"}});
  Inject({{"kind", "z_overdue"}});
  ASSERT_TRUE(sim_.Control({{"op", "reset_faults"}}).at("ok").get<bool>());
  Answer a = port_->Exchange(48, "1,1");
  ASSERT_TRUE(a.checksum_ok);
  EXPECT_FALSE(a.Bit(20));
  EXPECT_FALSE(a.Bit(12));
  EXPECT_TRUE(a.Bit(23));
}

TEST_F(SimFaults, UnknownFaultIsRefusedByTheControlInterface) {
  // An unknown kind gives ok false with an error text that names that kind.
  auto answer = sim_.Control({{"op", "fault"}, {"kind", "lightning"}});
  EXPECT_FALSE(answer.at("ok").get<bool>());
  EXPECT_NE(answer.at("error").get<std::string>().find("lightning"), std::string::npos);
}

}  // namespace
}  // namespace devsim::testing
