/*
 * Tests the serial port against a pseudo-terminal whose master side is a PtyResponder: open
 * results and their texts, busy ports across connections and processes, read timeouts,
 * cancellation from another thread, two-way byte flow and disconnects. A final test covers the
 * port list with extra glob patterns and its natural ordering. Failures raised as SerialError are
 * compared by their text through ErrorOf.
 */
#include "device/serial_port.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "common/temp_dir.h"
#include "device/serial_port_list.h"
#include "device/testing/pty_responder.h"

namespace tarvo {
namespace {

using Clock = std::chrono::steady_clock;
using testing::PtyResponder;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Returns the text of a SerialError raised by fn, or an empty string when fn returns normally;
// other exceptions pass through.
std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const SerialError& e) {
    return e.what();
  }
  return "";
}

TEST(SerialPort, OpenResults) {
  Tserial port;
  // A name of only spaces counts as blank, not as a missing port.
  EXPECT_EQ(port.Open("  ", 115200), OpenResult::kBlankName);
  EXPECT_EQ(port.Open("/dev/ttyNoSuchPort7", 115200), OpenResult::kNoSuchPort);
  EXPECT_FALSE(port.IsOpen());
  PtyResponder pty;
  EXPECT_EQ(port.Open(pty.SlavePath(), 115200), OpenResult::kOpened);
  EXPECT_TRUE(port.IsOpen());
  EXPECT_EQ(port.PortName(), pty.SlavePath());
}

// A speed the line cannot take is a setting to correct, not a port that
// failed: the text names the speed and what would do instead.
TEST(SerialPort, SpeedTheLineCannotTakeIsNamedWithTheValidOnes) {
  PtyResponder pty;
  const std::string valid =
      "valori valide: 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600. #87#";
  struct Case {
    int speed;
    std::string text;
  } cases[] = {
      {12345, "Eroare conectare port " + pty.SlavePath() +
                  ". Viteza de comunicatie 12345 (setarea SerialComSpeed) nu este valida; " + valid},
      {-9600, "Eroare conectare port " + pty.SlavePath() +
                  ". Viteza de comunicatie -9600 (setarea SerialComSpeed) nu este valida; " + valid},
      {0, "Eroare conectare port " + pty.SlavePath() +
              ". Viteza de comunicatie (setarea SerialComSpeed) lipseste sau nu este un numar; " + valid},
  };
  for (const auto& c : cases) {
    Tserial port;
    // Each speed is refused without opening the port; zero gets its own text, for a setting that
    // is missing or not a number.
    EXPECT_EQ(port.Open(pty.SlavePath(), c.speed), OpenResult::kInvalidSpeed) << c.speed;
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(DescribePortOpenError(port, OpenResult::kInvalidSpeed), c.text);
    Status failure;
    // Two attempts change nothing for a bad speed, and the failure maps to connection state 2, not
    // the unusable-USB state 3.
    EXPECT_FALSE(OpenDevicePort(port, pty.SlavePath(), c.speed, 2, failure));
    EXPECT_EQ(failure.message(), c.text);
    EXPECT_EQ(ConnectionStateOf(failure.code()), 2);
  }
  // The speed is judged before the port is tried: a busy port does not hide it.
  Tserial other;
  EXPECT_EQ(other.Open(pty.SlavePath(), 115200), OpenResult::kOpened);
  Tserial bad;
  EXPECT_EQ(bad.Open(pty.SlavePath(), 12345), OpenResult::kInvalidSpeed);
  // Other failures read as before, with the port they concern.
  Tserial missing;
  EXPECT_EQ(missing.Open("/dev/ttyNoSuchPort7", 115200), OpenResult::kNoSuchPort);
  EXPECT_EQ(DescribePortOpenError(missing, OpenResult::kNoSuchPort),
            DescribePortOpenError("/dev/ttyNoSuchPort7", OpenResult::kNoSuchPort));
}

TEST(SerialPort, SecondOpenOfTheSamePortIsBusy) {
  PtyResponder pty;
  Tserial first;
  ASSERT_EQ(first.Open(pty.SlavePath(), 115200), OpenResult::kOpened);
  Tserial second;
  EXPECT_EQ(second.Open(pty.SlavePath(), 115200), OpenResult::kPortBusy);
  // A child process opening the same slave reports its result as its exit status, showing the port
  // is busy across processes too.
  pid_t child = fork();
  if (child == 0) {
    Tserial other_process;
    _exit(other_process.Open(pty.SlavePath(), 115200));
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), OpenResult::kPortBusy);
  first.Close();
  // Once first closes, the same Tserial that was refused can open.
  EXPECT_EQ(second.Open(pty.SlavePath(), 115200), OpenResult::kOpened);
}

TEST(SerialPort, ReadByteTimesOutAfterItsLimit) {
  PtyResponder pty;
  Tserial port;
  ASSERT_EQ(port.Open(pty.SlavePath(), 115200), OpenResult::kOpened);
  auto start = Clock::now();
  EXPECT_EQ(ErrorOf([&] { port.ReadByte(300); }), "Timeout");
  EXPECT_GE(MsSince(start), 300);
  Tserial closed;
  EXPECT_EQ(ErrorOf([&] { closed.ReadByte(50); }), "Timeout");  // not open: nothing arrives
  // A closed port reports zero bytes waiting instead of raising.
  EXPECT_EQ(closed.BytesWaiting(), 0);
}

TEST(SerialPort, CancelFromAnotherThreadWakesAWaitingRead) {
  PtyResponder pty;
  Tserial port;
  ASSERT_EQ(port.Open(pty.SlavePath(), 115200), OpenResult::kOpened);
  auto start = Clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    port.CancelRead();
  });
  EXPECT_EQ(ErrorOf([&] { port.ReadByte(60000); }), "Read cancelled");
  canceller.join();
  EXPECT_LT(MsSince(start), 30000);  // woke long before its limit
  // The flag stays: bytes waiting are not read any more.
  pty.Start();
  // Write does not raise after the cancel, while ReadByte still does.
  port.Write("x");
  EXPECT_EQ(ErrorOf([&] { port.ReadByte(100); }), "Read cancelled");
}

TEST(SerialPort, BytesFlowBothWays) {
  PtyResponder pty;
  // The handler answers any request with the same four bytes, so the test needs no knowledge of
  // the command sent.
  pty.SetHandler([](const testing::Request&) { return std::string("\x16\x16OK"); });
  pty.Start();
  Tserial port;
  ASSERT_EQ(port.Open(pty.SlavePath(), 115200), OpenResult::kOpened);
  port.Write(std::string("\x01\x24\x26\x82\x05\x30\x30\x3D\x31\x03"));
  std::string got;
  for (int i = 0; i < 4; ++i) got += static_cast<char>(port.ReadByte(2000));
  EXPECT_EQ(got, "\x16\x16OK");
  // The responder cut exactly one frame, and checksum_ok shows its own Bcc matched the bytes the
  // port wrote.
  EXPECT_EQ(pty.RequestCount(), 1);
  EXPECT_TRUE(pty.Requests()[0].checksum_ok);
}

TEST(SerialPort, PeerThatGoesAwayIsADisconnect) {
  auto pty = std::make_unique<PtyResponder>();
  Tserial port;
  ASSERT_EQ(port.Open(pty->SlavePath(), 115200), OpenResult::kOpened);
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Disconnect stops the responder and closes the master, which ReadByte reports as a disconnect
    // long before its 60 s limit.
    pty->Disconnect();
  });
  auto start = Clock::now();
  EXPECT_EQ(ErrorOf([&] { port.ReadByte(60000); }), "COM Error, disconnected");
  closer.join();
  EXPECT_LT(MsSince(start), 30000);
}

TEST(SerialPort, OpenErrorTextsAndConnectionStates) {
  EXPECT_EQ(DescribePortOpenError("COM3", 2),
            "Eroare conectare port COM3. Port inexistent, casa nu este vazuta de sistemul de operare, posibil "
            "deconectata. #2#");
  EXPECT_EQ(DescribePortOpenError("COM3", 5), "Eroare conectare port COM3. Port ocupat de alta aplicatie. #5#");
  // Numbers without an explanation, such as 16 here and 22 below, give only the prefix, the port
  // and the number between hash signs.
  EXPECT_EQ(DescribePortOpenError("", 16), "Eroare conectare port . #16#");
  EXPECT_EQ(DescribePortOpenError("/dev/ttyUSB0", 31),
            "Eroare conectare port /dev/ttyUSB0. Portul este detectata dar USB nu poate fi utilizat. #31#");
  EXPECT_EQ(DescribePortOpenError("/dev/ttyUSB0", 22), "Eroare conectare port /dev/ttyUSB0. #22#");
  EXPECT_EQ(ConnectionStateOf(StatusCode::kPortUnusable), 3);
  EXPECT_EQ(ConnectionStateOf(StatusCode::kNotConnected), 2);
}

TEST(SerialPortList, ExtraGlobsJoinTheListInNaturalOrder) {
  TempDir dir;
  for (const char* name : {"dev10", "dev2", "dev1"}) dir.Write(name, "");
  // The two patterns overlap on dev1, which must still appear once.
  SetExtraPortGlobs({(dir.path() / "dev*").string(), (dir.path() / "dev1").string()});
  std::vector<std::string> ports = ListSerialPorts();
  SetExtraPortGlobs({});
  // The machine's real ports are listed too, so only entries under the temporary folder are kept,
  // with the folder prefix cut off.
  std::vector<std::string> ours;
  for (const auto& port : ports) {
    if (port.rfind(dir.path().string(), 0) == 0) ours.push_back(port.substr(dir.path().string().size() + 1));
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"dev1", "dev2", "dev10"}));
  EXPECT_TRUE(PortNameLess("/dev/ttyS2", "/dev/ttyS10"));
  // Outside digit runs characters compare by code, so A before S puts ttyACM0 first.
  EXPECT_TRUE(PortNameLess("/dev/ttyACM0", "/dev/ttyS0"));
  EXPECT_FALSE(PortNameLess("/dev/ttyS10", "/dev/ttyS10"));
}

}  // namespace
}  // namespace tarvo
