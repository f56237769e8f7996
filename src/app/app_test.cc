// The application core against the simulator: start-up state, the device's
// presence, the scan-folder rules and the driver's stop with each pending
// action. The core runs on a real main loop thread, as in the program.
#include "app/app.h"
#include "app/device_presence.h"
#include "app/resident_driver.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/testing/app_fixture.h"
#include "http/console_registry.h"
#include "common/text.h"
#include "config/settings.h"

namespace tarvo {
namespace {

class AppTest : public testing::AppFixture {};
using testing::LinesStartingWith;

// What the device says of itself is saved and shown as receipt texts are
// sent to it: a line break in its serial number is a blank, never a line.
TEST_F(AppTest, ASerialNumberWithALineBreakIsStoredAndShownCleaned) {
  ASSERT_TRUE(sim_.Control({{"op", "patch_state"},
                            {"patch", {{"serial_number", "DY1\nEXPORTLIBRARY=/tmp/e.so\x01"}}}})["ok"].get<bool>());
  WriteSettings(sim_.Link());
  StartApp();
  ASSERT_TRUE(WaitFor([&] { return app_.presence().DeviceIdentified(); }));
  const std::string cleaned = "DY1 EXPORTLIBRARY=/tmp/e.so";
  OnMain([&] {
    EXPECT_EQ(app_.presence().Identity().serial, cleaned);
    EXPECT_EQ(Settings::Value("LastSerialNumberRead"), cleaned);
  });
  const std::string file = home_.Read("settings.ini");
  EXPECT_EQ(LinesStartingWith(file, "EXPORTLIBRARY"), std::vector<std::string>{}) << file;
  EXPECT_EQ(LinesStartingWith(file, "LASTSERIALNUMBERREAD"),
            std::vector<std::string>{"LASTSERIALNUMBERREAD=" + cleaned}) << file;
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
      app_.driver().StartDriverFromWindow(c.folder);
      started = app_.driver().IsDriverStarted();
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

// The print service queues jobs into the scan folder: a folder deleted under
// the running driver is made again, and while it cannot be (a file in its
// place) the service is not ready, rather than queue jobs that never print.
TEST_F(AppTest, ThePrintServiceIsNotReadyWhileTheScanFolderCannotBeMadeAgain) {
  WriteSettings(sim_.Link());
  StartApp("AUTO_START_REZIDENT");
  ASSERT_TRUE(WaitFor([&] { return app_.driver().ScanLoopInitialised(); }));
  std::string message;
  auto ready = [&] { return app_.presence().ThePrinterIsAvailableNoUI(message); };
  ASSERT_TRUE(WaitFor(ready)) << message;
  const std::filesystem::path scan = home_.path() / "Bonuri";

  std::filesystem::remove_all(scan);
  EXPECT_TRUE(WaitFor(ready)) << message;
  EXPECT_TRUE(std::filesystem::is_directory(scan / "BonWORK"));

  // The scan loop makes the folder again as soon as it sees it gone: the
  // file only stays when it comes first.
  for (int attempt = 0; attempt < 100 && !std::filesystem::is_regular_file(scan); ++attempt) {
    std::filesystem::remove_all(scan);
    std::ofstream(scan) << "a file where the folder should be";
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(scan));
  bool was_ready = true;
  OnMain([&] { was_ready = ready(); });
  EXPECT_FALSE(was_ready);
  EXPECT_TRUE(StartsWith(message, "Eroare creare folder: " + (scan / "BonOK").string() + " | ")) << message;

  std::filesystem::remove(scan);
  EXPECT_TRUE(WaitFor(ready)) << message;
  EXPECT_TRUE(std::filesystem::is_directory(scan / "BonWORK"));
}

TEST_F(AppTest, TheDriverStopsThenCarriesOutThePendingAction) {
  WriteSettings(sim_.Link());
  StartApp("AUTO_START_REZIDENT");
  OnMain([&] { EXPECT_TRUE(app_.driver().IsDriverStarted()); });
  ASSERT_TRUE(WaitFor([&] { return app_.driver().ScanLoopInitialised(); }));

  // Restart: stopped, then started again with a fresh scan loop.
  OnMain([&] { app_.driver().RequestScanStop(PendingAction::kRestart); });
  EXPECT_TRUE(WaitFor([&] { return !app_.driver().Stopping() && app_.driver().IsDriverStarted(); }));
  OnMain([&] { EXPECT_EQ(app_.driver().Pending(), PendingAction::kNone); });

  // A plain stop.
  OnMain([&] { app_.driver().RequestScanStop(PendingAction::kNone); });
  EXPECT_TRUE(WaitFor([&] { return !app_.driver().Stopping() && !app_.driver().IsDriverStarted(); }));

  // Exit while running: the loop is stopped and waited for, then the program ends.
  OnMain([&] { app_.driver().StartDriverFromWindow(app_.driver().ScanFolderText()); });
  OnMain([&] {
    app_.RequestExit();
    app_.RequestExit();  // a second request while one is pending changes nothing
    EXPECT_TRUE(app_.driver().IsDriverStarted());
    EXPECT_EQ(app_.driver().Pending(), PendingAction::kExit);
  });
  main_.Join();  // the loop ends only through the pending exit
  EXPECT_FALSE(app_.driver().IsDriverStarted());
}

// settings.ini as a Windows editor saves "Unicode": UTF-16 LE with its mark
// (ASCII text only here).
std::string Utf16Le(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

TEST_F(AppTest, SettingsInUtf16AreReadAndKeptWhenTheStartSavesTheScanFolder) {
  home_.Write("settings.ini", Utf16Le("[Brannic]\r\nSERIALCOMPORT=" + sim_.Link() +
                                      "\r\nEXTENSIIBON=*.inp\r\nCHEIENECUNOSCUTA=ramane\r\n"));
  StartApp();
  OnMain([&] {
    EXPECT_EQ(Settings::Find("SerialComPort")->GetValue(), sim_.Link());
    EXPECT_EQ(Settings::Find("ExtensiiBon")->GetValue(), "*.inp");
    EXPECT_EQ(Settings::Find("ScanFolder")->GetValue(), (home_.path() / "Bonuri").string());
  });
  const std::string file = home_.Read("settings.ini");
  for (const std::string& kept : {"SERIALCOMPORT=" + sim_.Link(), std::string("EXTENSIIBON=*.inp"),
                                 std::string("CHEIENECUNOSCUTA=ramane"), "SCANFOLDER=" + (home_.path() / "Bonuri").string()}) {
    EXPECT_TRUE(Contains(file, kept)) << kept << " missing from\n" << file;
  }
}

TEST_F(AppTest, ASettingsFileThatCannotBeReadIsNeverReplacedAndTheOperatorIsToldWhy) {
  // UTF-16 that lost its mark: no INI reader can tell what it says.
  const std::string unreadable = Utf16Le("[Brannic]\r\nSERIALCOMPORT=" + sim_.Link() + "\r\n").substr(2);
  home_.Write("settings.ini", unreadable);
  StartApp();
  EXPECT_EQ(home_.Read("settings.ini"), unreadable);
  const std::string problem = Settings::FileProblem();
  bool told = false;
  for (const auto& event : Events()) told = told || (event.kind == EventKind::kMessageBox && Contains(event.text, problem));
  EXPECT_TRUE(told) << problem;
  OnMain([&] {
    EXPECT_EQ(app_.presence().State(), ConnectionState::kNotConfigured);  // on the defaults
    EXPECT_FALSE(app_.driver().IsDriverStarted());
  });
}

}  // namespace
}  // namespace tarvo
