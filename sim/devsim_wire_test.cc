// The simulator as a host sees it: a real pseudo-terminal, frames, sequence numbers,
// exclusive open, reopening, text reports and persistence across restarts.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "test_support.h"

namespace devsim::testing {
namespace {

class SimWire : public ::testing::Test {
 protected:
  // Every setup command must come back checksum-valid and accepted with "P". A failure names the
  // command and its data.
  void SetUpShop(HostPort& port) {
    for (const auto& c : SampleShopSetup()) {
      Answer a = port.Exchange(c.cmd, c.data);
      ASSERT_TRUE(a.checksum_ok) << c.cmd;
      ASSERT_EQ(a.fields[0], "P") << c.cmd << " " << c.data;
    }
  }
};

TEST_F(SimWire, AnswersWithTheRequestsSequenceAndCommandAndAValidChecksum) {
  SimProcess sim;
  HostPort port(sim.link());
  ASSERT_TRUE(port.ok());
  // The test chooses sequence 0x5A. The answer must echo it and command 90, with the serial number
  // in the fifth field.
  Answer a = port.ExchangeWithSeq(0x5A, 90, "1");
  ASSERT_TRUE(a.checksum_ok) << a.raw;
  EXPECT_EQ(a.seq, 0x5A);
  EXPECT_EQ(a.cmd, 90);
  ASSERT_EQ(a.fields.size(), 5u);
  EXPECT_EQ(a.fields[4], "DY448120");
  // A fresh device is fiscalised, has its fiscal number and VAT set, and may print.
  EXPECT_EQ(a.status, std::string("\x80\x80\xC0\x80\x80\xB8", 6));
}

TEST_F(SimWire, RefusesMalformedRequestsWithNak) {
  SimProcess sim;
  HostPort port(sim.link());
  std::string bad_checksum = RequestFrame(0x30, 90, "1");
  // Flips the low bit of the checksum byte that sits just before the terminator.
  bad_checksum[bad_checksum.size() - 2] ^= 0x01;
  std::string no_postamble = RequestFrame(0x30, 90, "1");
  no_postamble[5] = 'X';
  std::string short_len = "\x01\x22\x30\x5A\x05\x30\x30\x30\x30\x03";
  for (const std::string& frame : {bad_checksum, no_postamble, short_len}) {
    port.WriteRaw(frame);
    Answer answer = port.Collect('\x03', std::chrono::milliseconds(5000));
    EXPECT_TRUE(answer.nak) << ::testing::PrintToString(answer.raw) << " after " << ::testing::PrintToString(frame);
    // Leftover bytes are drained so they cannot be read as the next frame's answer.
    port.Drain(std::chrono::milliseconds(100));
  }
  // The line is still in step afterwards.
  EXPECT_TRUE(port.Exchange(90, "0").checksum_ok);
}

TEST_F(SimWire, UnknownCommandSetsTheInvalidCommandBit) {
  SimProcess sim;
  HostPort port(sim.link());
  // The device does not know command 255. It still answers with a valid frame, with bit 1 set and
  // an error number.
  Answer a = port.Exchange(255, "PrnQuality,");
  ASSERT_TRUE(a.checksum_ok);
  EXPECT_TRUE(a.Bit(1));
  EXPECT_NE(a.ErrorNumber(), 0);
}

TEST_F(SimWire, ARepeatedSequenceNumberResendsTheAnswerWithoutDoingTheCommandAgain) {
  SimProcess sim;
  HostPort port(sim.link());
  SetUpShop(port);
  Answer first = port.ExchangeWithSeq(0x70, 48, "1,1");
  // With the same sequence and the same data, the answer is byte for byte the first one.
  Answer again = port.ExchangeWithSeq(0x70, 48, "1,1");
  ASSERT_TRUE(first.checksum_ok);
  EXPECT_EQ(first.raw, again.raw);
  // A second open would have been refused; the receipt is open once.
  Answer next = port.ExchangeWithSeq(0x71, 48, "1,1");
  // The new sequence runs the open again. It is refused with bit 11, and bit 23 is still set from
  // the first open.
  EXPECT_TRUE(next.Bit(11));
  EXPECT_TRUE(next.Bit(23));
}

TEST_F(SimWire, ExclusiveOpenWorksAndTheDeviceSurvivesTheHostClosingItsSide) {
  SimProcess sim;
  // The link is a symlink to the pseudo-terminal slave.
  EXPECT_EQ(std::filesystem::read_symlink(sim.link()).string(), sim.slave_path());
  {
    HostPort first(sim.link(), /*exclusive=*/true);
    ASSERT_TRUE(first.ok()) << std::strerror(first.open_errno());
    int second = ::open(sim.link().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (second >= 0) {  // root may pass TIOCEXCL; the lock still keeps the port
      // Even when the open succeeds, flock must fail while the first port is held.
      EXPECT_NE(::flock(second, LOCK_EX | LOCK_NB), 0);
      ::close(second);
    }
    EXPECT_TRUE(first.Exchange(90, "1").checksum_ok);
  }
  // After the exclusive port closes, the device keeps serving: three more exclusive opens in a row
  // each get a valid answer.
  for (int round = 0; round < 3; ++round) {
    HostPort again(sim.link(), /*exclusive=*/true);
    ASSERT_TRUE(again.ok()) << std::strerror(again.open_errno());
    EXPECT_TRUE(again.Exchange(90, "1").checksum_ok) << round;
  }
}

TEST_F(SimWire, ForgetsAHalfFrameOnceTheLineFallsSilent) {
  SimProcess sim;
  {
    HostPort port(sim.link());
    // Only the first four bytes of a frame are sent, and then the port closes.
    port.WriteRaw(RequestFrame(0x40, 90, "1").substr(0, 4));
  }
  // Longer than the device's one-second inter-byte limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  HostPort port(sim.link());
  // The stale half frame was dropped, so a whole new request is read from its start.
  EXPECT_TRUE(port.Exchange(90, "1").checksum_ok);
}

TEST_F(SimWire, SendsSynWhileACommandPrintsWithACommandDelay) {
  // With a 100 ms command delay, the Z report (69) takes long enough that SYN bytes are sent while
  // the host waits.
  SimProcess sim({"--command-delay", "100"});
  HostPort port(sim.link());
  SetUpShop(port);
  Answer a = port.Exchange(69, "3");
  ASSERT_TRUE(a.checksum_ok);
  EXPECT_GT(a.syn_count, 0);
}

TEST_F(SimWire, PacedLineStillCarriesWholeFrames) {
  // At 9600 baud the device paces its output, and the answer must still arrive as one whole
  // checksummed frame.
  SimProcess sim({"--baud", "9600"});
  HostPort port(sim.link());
  Answer a = port.Exchange(97, "");
  ASSERT_TRUE(a.checksum_ok);
  EXPECT_EQ(a.data, "19.00,9.00,5.00,100.02");
}

TEST_F(SimWire, TextReportComesLineByLineOnDc1AndEndsWithEtx) {
  SimProcess sim;
  HostPort port(sim.link());
  SetUpShop(port);
  // A receipt with two items at 2.50, closed and followed by a Z, gives the 5.00 that the text
  // report must show under group A.
  for (const auto& c : std::vector<Command>{{48, "1,1"}, {58, "+1*2.000,@2.50$0"}, {56, ""}, {69, "1N"}}) {
    ASSERT_TRUE(port.Exchange(c.cmd, c.data).checksum_ok);
  }
  ASSERT_TRUE(port.Exchange(153, "").checksum_ok);
  // Command 73 answers in text, so the first read stops at a newline, not at ETX.
  Answer first = port.Exchange(73, "1,1", '\n');
  ASSERT_FALSE(first.timed_out);
  ASSERT_GE(first.raw.size(), 5u);
  EXPECT_EQ(first.raw.substr(0, 3), "\x1a" "1\t");
  std::vector<std::string> lines;
  for (int i = 0; i < 100; ++i) {
    // Each DC1 byte asks for one more line. The loop is capped at 100 lines so a device that never
    // ends cannot hang the test.
    port.WriteRaw("\x11");
    Answer line = port.Collect('\n');
    ASSERT_FALSE(line.timed_out);
    lines.push_back(line.raw);
    if (line.raw.substr(0, 3) == "\x1a\tE") break;
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "\x1a\tE\n");
  bool saw_total_a = false;
  for (const auto& l : lines) saw_total_a |= l.find("TOTAL A 19.00%") != std::string::npos && l.find("5.00") != std::string::npos;
  EXPECT_TRUE(saw_total_a);
  // After the end-marker line, one more DC1 gets a lone ETX.
  port.WriteRaw("\x11");
  EXPECT_EQ(port.Collect('\x03').raw, "\x03");
  // Back to framed answers, and nothing was printed for the text report.
  EXPECT_TRUE(port.Exchange(90, "1").checksum_ok);
  // The last printed document is still the Z, so the text report printed nothing.
  EXPECT_EQ(sim.Documents().back().at("lines").at(0), "RAPORT Z");
}

TEST_F(SimWire, DeviceMemoryPersistsAcrossRestartsButNotTheOpenReceipt) {
  std::string folder = MakeTempFolder();
  {
    SimProcess sim({}, folder);
    HostPort port(sim.link());
    SetUpShop(port);
    // A 3.00 sale with a payment of 5.00, a Z, 12.50 put in, and a receipt left open when the
    // process ends.
    for (const auto& c : std::vector<Command>{{48, "1,1"}, {58, "+2*1.000,@3.00$0"}, {53, "\t3,5.00"}, {56, ""},
                                              {69, "1N"}, {70, "12.50"}, {48, "1,1"}}) {
      ASSERT_TRUE(port.Exchange(c.cmd, c.data).checksum_ok);
    }
  }
  // A second process on the same folder starts from the state the first one saved.
  SimProcess sim({}, folder);
  HostPort port(sim.link());
  Answer last_z = port.Exchange(64, "");
  EXPECT_EQ(last_z.fields[0], "1");
  EXPECT_EQ(last_z.fields[3], "3.00");  // group B
  Answer cash = port.Exchange(70, "0");
  // 15.50 is the sale's 3.00 plus the 12.50 put in.
  EXPECT_EQ(cash.fields[1], "15.50");
  Answer article = port.Exchange(107, "R2");
  EXPECT_EQ(article.fields[0], "P");
  // The open receipt did not survive: the article query succeeds and bit 23 is clear.
  EXPECT_FALSE(article.Bit(23));
}

}  // namespace
}  // namespace devsim::testing
