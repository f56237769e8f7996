// The application core against the simulator: start-up state, the
// connection panel, the scan-folder rules and the driver's stop with each
// pending action. The core runs on a real main loop thread, as in the program.
#include "app/app.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/testing/app_fixture.h"
#include "config/settings.h"

namespace tarvo {
namespace {

class AppTest : public testing::AppFixture {};

TEST_F(AppTest, FirstRunEditsTheConnectionAndSavingThePortIdentifiesTheDevice) {
  WriteSettings("");
  StartApp();
  OnMain([&] {
    EXPECT_EQ(app_.ConnectionPanel(), 1);
    EXPECT_TRUE(app_.ConnectionEditing());
    EXPECT_FALSE(app_.IsDriverStarted());
  });
  // No poll while editing: the panel stays on "no configuration".
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  OnMain([&] { EXPECT_EQ(app_.ConnectionPanel(), 1); });

  bool saved = false;
  std::string error;
  OnMain([&] {
    app_.SelectPort(sim_.Link());
    saved = app_.SaveConnection(error);
  });
  ASSERT_TRUE(saved) << error;
  EXPECT_TRUE(WaitFor([&] { return app_.DeviceIdentified(); }));
  OnMain([&] {
    EXPECT_FALSE(app_.ConnectionEditing());
    EXPECT_EQ(app_.ConnectionPanel(), 0);
    EXPECT_EQ(app_.Identity().serial, "DY448120");
    EXPECT_EQ(app_.Identity().cif, "18547290");
    EXPECT_EQ(app_.Identity().header.size(), 5u);
    EXPECT_EQ(Settings::Find("SerialComPort")->GetValue(), sim_.Link());
    EXPECT_EQ(Settings::Find("LastSerialNumberRead")->GetValue(), "DY448120");
  });
}

TEST_F(AppTest, SavingAPortWhereNoDeviceAnswersKeepsEditing) {
  WriteSettings("");
  StartApp();
  bool saved = true;
  std::string error;
  OnMain([&] {
    app_.SelectPort((home_.path() / "no-such-port").string());
    saved = app_.SaveConnection(error);
  });
  EXPECT_FALSE(saved);
  EXPECT_FALSE(error.empty());
  OnMain([&] {
    EXPECT_TRUE(app_.ConnectionEditing());
    EXPECT_NE(Settings::Find("SerialComPort")->GetValue(), (home_.path() / "no-such-port").string());
  });
  EXPECT_TRUE(HasEvent(EventKind::kMessageBox, error));
}

TEST_F(AppTest, StatusPollFollowsTheDevice) {
  WriteSettings(sim_.Link());
  StartApp();
  ASSERT_TRUE(WaitFor([&] { return app_.ConnectionPanel() == 0 && app_.DeviceIdentified(); }));
  // The device goes away: the next poll shows the connection error panel.
  ASSERT_TRUE(sim_.Control({{"op", "fault"}, {"kind", "disconnect"}, {"ms", 60000}})["ok"].get<bool>());
  EXPECT_TRUE(WaitFor([&] { return app_.ConnectionPanel() == 2; }));
  // Editing the connection shows "no configuration" and stops the poll.
  OnMain([&] { app_.EditConnection(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  OnMain([&] {
    EXPECT_EQ(app_.ConnectionPanel(), 1);
    EXPECT_FALSE(app_.PollBusy());
  });
}

TEST_F(AppTest, ScanFolderRules) {
  WriteSettings(sim_.Link());
  StartApp();
  struct Case {
    std::string folder;
    bool starts;
    std::string message;
  };
  const std::filesystem::path home = home_.path();
  const Case cases[] = {
      {"  ", false, "Nu ati ales un folderul de scanat."},
      {(home / "elsewhere").string(), false, "Folderul \"" + (home / "elsewhere").string() + "\" nu exista"},
      {(home / "Bonuri").string(), true, ""},  // the default folder is created
  };
  for (const Case& c : cases) {
    bool started = false;
    OnMain([&] {
      app_.StartDriverFromWindow(c.folder);
      started = app_.IsDriverStarted();
    });
    EXPECT_EQ(started, c.starts) << c.folder;
    if (!c.starts) {
      // No console is open: the refusal is a notification.
      EXPECT_TRUE(HasEvent(EventKind::kNotification, c.message)) << c.folder;
      EXPECT_FALSE(std::filesystem::exists(c.folder)) << c.folder;
    }
  }
  for (const char* sub : {"BonOK", "BonERR", "BonANSWER"}) EXPECT_TRUE(std::filesystem::is_directory(home / "Bonuri" / sub));
  OnMain([&] { EXPECT_EQ(Settings::Find("ScanFolder")->GetValue(), (home / "Bonuri").string()); });
}

TEST_F(AppTest, TheDriverStopsThenCarriesOutThePendingAction) {
  WriteSettings(sim_.Link());
  StartApp("AUTO_START_REZIDENT");
  OnMain([&] { EXPECT_TRUE(app_.IsDriverStarted()); });
  ASSERT_TRUE(WaitFor([&] { return app_.ScanLoopInitialised(); }));

  // Restart: stopped, then started again with a fresh scan loop.
  OnMain([&] { app_.RequestScanStop(PendingAction::kRestart); });
  EXPECT_TRUE(WaitFor([&] { return !app_.Stopping() && app_.IsDriverStarted(); }));
  OnMain([&] { EXPECT_EQ(app_.Pending(), PendingAction::kNone); });

  // A plain stop.
  OnMain([&] { app_.RequestScanStop(PendingAction::kNone); });
  EXPECT_TRUE(WaitFor([&] { return !app_.Stopping() && !app_.IsDriverStarted(); }));

  // Exit while running: the loop is stopped and waited for, then the program ends.
  OnMain([&] { app_.StartDriverFromWindow(app_.ScanFolderText()); });
  OnMain([&] {
    app_.RequestExit();
    app_.RequestExit();  // a second request while one is pending changes nothing
    EXPECT_TRUE(app_.IsDriverStarted());
    EXPECT_EQ(app_.Pending(), PendingAction::kExit);
  });
  main_thread_.join();  // the loop ends only through the pending exit
  EXPECT_FALSE(app_.IsDriverStarted());
}

}  // namespace
}  // namespace tarvo
