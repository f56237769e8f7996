// The separate cash drawer on real pseudo-terminals: one plays the drawer and
// records what reaches it, another is held by a connection of its own (the
// fiscal device's port, say).
#include "app/drawer.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "device/serial_port.h"
#include "device/testing/raw_pty.h"

namespace tarvo {
namespace {

// The drawer's side of a pseudo-terminal: what the driver wrote to it.
class DrawerPty {
 public:
  const std::string& Path() const { return pty_.Path(); }
  // Everything that arrived within a short wait.
  std::string Received() {
    std::string bytes;
    struct pollfd pfd = {pty_.Master(), POLLIN, 0};
    while (poll(&pfd, 1, 100) > 0 && (pfd.revents & POLLIN) != 0) {
      char buffer[64];
      ssize_t got = read(pty_.Master(), buffer, sizeof(buffer));
      if (got <= 0) break;
      bytes.append(buffer, static_cast<size_t>(got));
    }
    return bytes;
  }
  speed_t LineSpeed() const {
    struct termios tio;
    tcgetattr(pty_.Slave(), &tio);
    return cfgetospeed(&tio);
  }

 private:
  testing::RawPty pty_;
};

class DrawerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    ASSERT_EQ(holder_.Open(held_.Path(), 115200), OpenResult::kOpened);
  }

  testing::SettingsHome home_;
  DrawerPty drawer_;
  DrawerPty held_;
  Tserial holder_;  // keeps held_ busy
};

TEST_F(DrawerTest, OpensOnlyAConfiguredDrawerAndExplainsFailures) {
  enum Port { kDrawer, kHeld, kMissing, kBlank, kNotASerialPort };
  struct Case {
    const char* name;
    const char* drawer_type;
    Port port;
    bool ok;
    std::string error;     // checked on failure
    std::string received;  // bytes at the drawer
  } cases[] = {
      {"configured", "1", kDrawer, true, "", "#"},
      {"configured, old true value", "-1", kDrawer, true, "", "#"},
      {"not configured", "0", kDrawer, true, "", ""},
      // Not configured: the port is never touched, so its state cannot fail the call.
      {"not configured, port held", "0", kHeld, true, "", ""},
      {"not configured, port missing", "0", kMissing, true, "", ""},
      {"missing port", "1", kMissing, false, "Eroare Sertar: Port inexistent", ""},
      {"port held by the device connection", "1", kHeld, false, "Eroare Sertar: Port ocupat de alta aplicatie", ""},
      {"blank port name", "1", kBlank, false, "Eroare Sertar: ", ""},
      {"not a serial port", "1", kNotASerialPort, false, "Eroare Sertar: ", ""},
      {"malformed setting", "yes", kDrawer, false,
       "Error Setting: GetBoolValue for setting 'DRAWERTYPE' found:yes and bool value expected", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string port;
    switch (c.port) {
      case kDrawer: port = drawer_.Path(); break;
      case kHeld: port = held_.Path(); break;
      case kMissing: port = (home_.path() / "ttyUSB9").string(); break;
      case kBlank: port = " "; break;
      case kNotASerialPort: port = "/dev/null"; break;
    }
    Settings::Find("DrawerType")->SetValue(c.drawer_type);
    Settings::Find("DrawerPort")->SetValue(port);
    std::string error;
    EXPECT_EQ(OpenSeparateDrawer(error), c.ok) << error;
    if (!c.ok) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(drawer_.Received(), c.received);
    // Whatever happened, the drawer's port is free again.
    EXPECT_EQ(Tserial().Open(drawer_.Path(), 9600), OpenResult::kOpened);
  }
}

TEST_F(DrawerTest, TheDrawerLineRunsAt9600Baud) {
  Settings::Find("DrawerType")->SetValue("1");
  Settings::Find("DrawerPort")->SetValue(drawer_.Path());
  std::string error;
  ASSERT_TRUE(OpenSeparateDrawer(error)) << error;
  EXPECT_EQ(drawer_.LineSpeed(), static_cast<speed_t>(B9600));
  EXPECT_EQ(drawer_.Received(), "#");
}

}  // namespace
}  // namespace tarvo
