// The connection panel against the simulator: the port's editing and save,
// its refusal of a port name that is more than a port, and what it shows of
// the device's presence as the status poll follows the device. The core and
// its windows run on a real main loop thread, as in the program.
#include "app/windows/connection_panel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/device_presence.h"
#include "app/resident_driver.h"
#include "app/windows/testing/windows_fixture.h"
#include "config/settings.h"
#include "http/console_registry.h"

namespace tarvo {
namespace {

class ConnectionPanelTest : public testing::WindowsFixture {};
using testing::LinesStartingWith;

TEST_F(ConnectionPanelTest, FirstRunEditsTheConnectionAndSavingThePortIdentifiesTheDevice) {
  WriteSettings("");
  StartApp();
  OnMain([&] {
    EXPECT_EQ(app_.presence().State(), ConnectionState::kNotConfigured);
    EXPECT_TRUE(app_.presence().ConnectionEditing());
    EXPECT_FALSE(app_.driver().IsDriverStarted());
  });
  // No poll while editing: the panel stays on "no configuration".
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  OnMain([&] { EXPECT_EQ(app_.presence().State(), ConnectionState::kNotConfigured); });

  std::promise<bool> saved;
  OnMain([&] {
    windows_.connection().SelectPort(sim_.Link());
    windows_.connection().SaveConnection([&](bool ok) { saved.set_value(ok); });
  });
  ASSERT_TRUE(saved.get_future().get());
  EXPECT_TRUE(WaitFor([&] { return app_.presence().DeviceIdentified(); }));
  OnMain([&] {
    EXPECT_FALSE(app_.presence().ConnectionEditing());
    EXPECT_EQ(app_.presence().State(), ConnectionState::kConnected);
    EXPECT_EQ(app_.presence().Identity().serial, "DY448120");
    EXPECT_EQ(app_.presence().Identity().cif, "18547290");
    EXPECT_EQ(app_.presence().Identity().header.size(), 5u);
    EXPECT_EQ(Settings::Find("SerialComPort")->GetValue(), sim_.Link());
    EXPECT_EQ(Settings::Find("LastSerialNumberRead")->GetValue(), "DY448120");
  });
}

// The device may take its time to answer (it says "wait" meanwhile): the
// save runs on its own worker and the console keeps being answered.
TEST_F(ConnectionPanelTest, SavingTheConnectionLeavesTheMainLoopFreeWhileTheDeviceTakesItsTime) {
  WriteSettings("");
  StartApp();
  ASSERT_TRUE(sim_.Control({{"op", "fault"}, {"kind", "syn_storm"}, {"ms", 1500}})["ok"].get<bool>());
  std::promise<bool> saved;
  OnMain([&] {
    windows_.connection().SelectPort(sim_.Link());
    windows_.connection().SaveConnection([&](bool ok) { saved.set_value(ok); });
  });
  bool running_seen = false;
  std::optional<bool> second_save;
  OnMain([&] {
    running_seen = windows_.connection().SavingConnection();
    // A second save meanwhile is told at once that it did nothing.
    windows_.connection().SaveConnection([&](bool ok) { second_save = ok; });
  });
  EXPECT_TRUE(running_seen);
  EXPECT_EQ(second_save, std::optional<bool>(false));
  ASSERT_TRUE(saved.get_future().get());
  OnMain([&] {
    EXPECT_FALSE(windows_.connection().SavingConnection());
    EXPECT_FALSE(app_.presence().ConnectionEditing());
    EXPECT_EQ(Settings::Find("SerialComPort")->GetValue(), sim_.Link());
  });
}

TEST_F(ConnectionPanelTest, SavingAPortWhereNoDeviceAnswersKeepsEditing) {
  WriteSettings("");
  StartApp();
  std::promise<bool> saved;
  OnMain([&] {
    windows_.connection().SelectPort((home_.path() / "no-such-port").string());
    windows_.connection().SaveConnection([&](bool ok) { saved.set_value(ok); });
  });
  EXPECT_FALSE(saved.get_future().get());
  OnMain([&] {
    EXPECT_TRUE(app_.presence().ConnectionEditing());
    EXPECT_FALSE(windows_.connection().SavingConnection());
    EXPECT_NE(Settings::Find("SerialComPort")->GetValue(), (home_.path() / "no-such-port").string());
  });
  bool told = false;
  for (const auto& event : Events()) told |= event.kind == EventKind::kMessageBox && !event.text.empty();
  EXPECT_TRUE(told) << "the operator is told why nothing was saved";
}

// The port name travels from the page to settings.ini; one with a line break
// would bring a line of its own there, such as the library the next export
// loads. A device answers at that name here, so only the refusal keeps it out.
TEST_F(ConnectionPanelTest, APortNameWithALineBreakIsRefusedAndTheSettingsGainNoLine) {
  WriteSettings("");
  StartApp();
  const std::string home = home_.path().string();
  const std::string port = home + "/x\nEXPORTLIBRARY=" + home + "/x/evil.so";
  std::filesystem::create_directories(std::filesystem::path(port).parent_path());
  std::filesystem::create_symlink(sim_.Link(), port);
  const std::string refused =
      "Numele portului contine caractere de control (de exemplu un sfarsit de linie) si nu poate fi folosit.";
  auto told = [&] {
    int count = 0;
    for (const auto& event : Events()) count += event.kind == EventKind::kMessageBox && event.text == refused;
    return count;
  };

  bool known = false;
  bool ok = true;
  std::string error;
  OnMain([&] { known = app_.console().Run({{"action", "select_port"}, {"port", port}}, ok, error); });
  ASSERT_TRUE(known);
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, refused);
  EXPECT_EQ(told(), 1);
  OnMain([&] { EXPECT_EQ(windows_.connection().SelectedPort(), ""); });

  // However the name came to be chosen (a port search lists what it finds),
  // saving it is refused as well, and said.
  OnMain([&] {
    windows_.connection().SelectPort(port);
    known = app_.console().Run({{"action", "save_connection"}}, ok, error);
  });
  ASSERT_TRUE(known);
  ASSERT_TRUE(WaitFor([&] { return !windows_.connection().SavingConnection(); }));
  EXPECT_EQ(told(), 2);
  OnMain([&] {
    EXPECT_TRUE(app_.presence().ConnectionEditing());
    EXPECT_EQ(Settings::Value("SerialComPort"), "-1");
  });
  const std::string file = home_.Read("settings.ini");
  EXPECT_EQ(LinesStartingWith(file, "EXPORTLIBRARY"), std::vector<std::string>{}) << file;
}

TEST_F(ConnectionPanelTest, StatusPollFollowsTheDevice) {
  WriteSettings(sim_.Link());
  StartApp();
  ASSERT_TRUE(WaitFor([&] { return app_.presence().State() == ConnectionState::kConnected && app_.presence().DeviceIdentified(); }));
  // The device goes away: the next poll shows the connection error panel.
  ASSERT_TRUE(sim_.Control({{"op", "fault"}, {"kind", "disconnect"}, {"ms", 60000}})["ok"].get<bool>());
  EXPECT_TRUE(WaitFor([&] { return app_.presence().State() == ConnectionState::kPortFailed; }));
  // Editing the connection shows "no configuration" and stops the poll.
  OnMain([&] { windows_.connection().EditConnection(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  OnMain([&] {
    EXPECT_EQ(app_.presence().State(), ConnectionState::kNotConfigured);
    EXPECT_FALSE(app_.presence().PollBusy());
  });
}

// "Auto Detect" while the driver runs: the driver stops first, the core then
// has the dialog opened, and leaving the dialog starts the driver again.
TEST_F(ConnectionPanelTest, AutoDetectStopsTheRunningDriverOpensTheDialogAndLeavingItStartsTheDriverAgain) {
  WriteSettings(sim_.Link());
  StartApp("AUTO_START_REZIDENT");
  ASSERT_TRUE(WaitFor([&] { return app_.driver().ScanLoopInitialised(); }));
  bool ok = false;
  std::string error;
  OnMain([&] { ASSERT_TRUE(app_.console().Run({{"action", "auto_detect"}}, ok, error)); });
  auto dialog = [&] {
    nlohmann::json view;
    OnMain([&] { view = app_.console().State(0)["auto_detect"]; });
    return view;
  };
  ASSERT_TRUE(WaitFor([&] { return dialog().is_object(); }));
  OnMain([&] {
    EXPECT_FALSE(app_.driver().IsDriverStarted());
    EXPECT_EQ(app_.driver().Pending(), PendingAction::kAutoDetect);
  });
  ASSERT_TRUE(WaitFor([&] {
    if (!dialog().is_object()) return true;
    OnMain([&] { app_.console().Run({{"action", "auto_detect_exit"}}, ok, error); });
    return false;
  }));
  EXPECT_TRUE(WaitFor([&] {
    bool restarted = false;
    OnMain([&] { restarted = app_.driver().IsDriverStarted() && app_.driver().Pending() == PendingAction::kNone; });
    return restarted;
  }));
}

}  // namespace
}  // namespace tarvo
