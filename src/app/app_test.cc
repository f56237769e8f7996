// The application core against the simulator: start-up state, the
// connection panel, the scan-folder rules and the driver's stop with each
// pending action. The core runs on a real main loop thread, as in the program.
#include "app/app.h"
#include "app/resident_driver.h"
#include "app/windows/connection_panel.h"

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

TEST_F(AppTest, FirstRunEditsTheConnectionAndSavingThePortIdentifiesTheDevice) {
  WriteSettings("");
  StartApp();
  OnMain([&] {
    EXPECT_EQ(app_.connection().Panel(), ConnectionState::kNotConfigured);
    EXPECT_TRUE(app_.connection().ConnectionEditing());
    EXPECT_FALSE(app_.driver().IsDriverStarted());
  });
  // No poll while editing: the panel stays on "no configuration".
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  OnMain([&] { EXPECT_EQ(app_.connection().Panel(), ConnectionState::kNotConfigured); });

  std::promise<bool> saved;
  OnMain([&] {
    app_.connection().SelectPort(sim_.Link());
    app_.connection().SaveConnection([&](bool ok) { saved.set_value(ok); });
  });
  ASSERT_TRUE(saved.get_future().get());
  EXPECT_TRUE(WaitFor([&] { return app_.connection().DeviceIdentified(); }));
  OnMain([&] {
    EXPECT_FALSE(app_.connection().ConnectionEditing());
    EXPECT_EQ(app_.connection().Panel(), ConnectionState::kConnected);
    EXPECT_EQ(app_.connection().Identity().serial, "DY448120");
    EXPECT_EQ(app_.connection().Identity().cif, "18547290");
    EXPECT_EQ(app_.connection().Identity().header.size(), 5u);
    EXPECT_EQ(Settings::Find("SerialComPort")->GetValue(), sim_.Link());
    EXPECT_EQ(Settings::Find("LastSerialNumberRead")->GetValue(), "DY448120");
  });
}

// The device may take its time to answer (it says "wait" meanwhile): the
// save runs on its own worker and the console keeps being answered.
TEST_F(AppTest, SavingTheConnectionLeavesTheMainLoopFreeWhileTheDeviceTakesItsTime) {
  WriteSettings("");
  StartApp();
  ASSERT_TRUE(sim_.Control({{"op", "fault"}, {"kind", "syn_storm"}, {"ms", 1500}})["ok"].get<bool>());
  std::promise<bool> saved;
  OnMain([&] {
    app_.connection().SelectPort(sim_.Link());
    app_.connection().SaveConnection([&](bool ok) { saved.set_value(ok); });
  });
  bool running_seen = false;
  std::optional<bool> second_save;
  OnMain([&] {
    running_seen = app_.connection().SavingConnection();
    // A second save meanwhile is told at once that it did nothing.
    app_.connection().SaveConnection([&](bool ok) { second_save = ok; });
  });
  EXPECT_TRUE(running_seen);
  EXPECT_EQ(second_save, std::optional<bool>(false));
  ASSERT_TRUE(saved.get_future().get());
  OnMain([&] {
    EXPECT_FALSE(app_.connection().SavingConnection());
    EXPECT_FALSE(app_.connection().ConnectionEditing());
    EXPECT_EQ(Settings::Find("SerialComPort")->GetValue(), sim_.Link());
  });
}

TEST_F(AppTest, SavingAPortWhereNoDeviceAnswersKeepsEditing) {
  WriteSettings("");
  StartApp();
  std::promise<bool> saved;
  OnMain([&] {
    app_.connection().SelectPort((home_.path() / "no-such-port").string());
    app_.connection().SaveConnection([&](bool ok) { saved.set_value(ok); });
  });
  EXPECT_FALSE(saved.get_future().get());
  OnMain([&] {
    EXPECT_TRUE(app_.connection().ConnectionEditing());
    EXPECT_FALSE(app_.connection().SavingConnection());
    EXPECT_NE(Settings::Find("SerialComPort")->GetValue(), (home_.path() / "no-such-port").string());
  });
  bool told = false;
  for (const auto& event : Events()) told |= event.kind == EventKind::kMessageBox && !event.text.empty();
  EXPECT_TRUE(told) << "the operator is told why nothing was saved";
}

// A line of settings.ini per value: the lines of a file after a save, the
// way the next start reads them.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : SplitLines(text)) {
    if (StartsWith(ToUpperAscii(Trim(line)), prefix)) found.push_back(line);
  }
  return found;
}

// The port name travels from the page to settings.ini; one with a line break
// would bring a line of its own there, such as the library the next export
// loads. A device answers at that name here, so only the refusal keeps it out.
TEST_F(AppTest, APortNameWithALineBreakIsRefusedAndTheSettingsGainNoLine) {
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
  OnMain([&] { EXPECT_EQ(app_.connection().SelectedPort(), ""); });

  // However the name came to be chosen (a port search lists what it finds),
  // saving it is refused as well, and said.
  OnMain([&] {
    app_.connection().SelectPort(port);
    known = app_.console().Run({{"action", "save_connection"}}, ok, error);
  });
  ASSERT_TRUE(known);
  ASSERT_TRUE(WaitFor([&] { return !app_.connection().SavingConnection(); }));
  EXPECT_EQ(told(), 2);
  OnMain([&] {
    EXPECT_TRUE(app_.connection().ConnectionEditing());
    EXPECT_EQ(Settings::Value("SerialComPort"), "-1");
  });
  const std::string file = home_.Read("settings.ini");
  EXPECT_EQ(LinesStartingWith(file, "EXPORTLIBRARY"), std::vector<std::string>{}) << file;
}

// What the device says of itself is saved and shown as receipt texts are
// sent to it: a line break in its serial number is a blank, never a line.
TEST_F(AppTest, ASerialNumberWithALineBreakIsStoredAndShownCleaned) {
  ASSERT_TRUE(sim_.Control({{"op", "patch_state"},
                            {"patch", {{"serial_number", "DY1\nEXPORTLIBRARY=/tmp/e.so\x01"}}}})["ok"].get<bool>());
  WriteSettings(sim_.Link());
  StartApp();
  ASSERT_TRUE(WaitFor([&] { return app_.connection().DeviceIdentified(); }));
  const std::string cleaned = "DY1 EXPORTLIBRARY=/tmp/e.so";
  OnMain([&] {
    EXPECT_EQ(app_.connection().Identity().serial, cleaned);
    EXPECT_EQ(Settings::Value("LastSerialNumberRead"), cleaned);
  });
  const std::string file = home_.Read("settings.ini");
  EXPECT_EQ(LinesStartingWith(file, "EXPORTLIBRARY"), std::vector<std::string>{}) << file;
  EXPECT_EQ(LinesStartingWith(file, "LASTSERIALNUMBERREAD"),
            std::vector<std::string>{"LASTSERIALNUMBERREAD=" + cleaned}) << file;
}

TEST_F(AppTest, StatusPollFollowsTheDevice) {
  WriteSettings(sim_.Link());
  StartApp();
  ASSERT_TRUE(WaitFor([&] { return app_.connection().Panel() == ConnectionState::kConnected && app_.connection().DeviceIdentified(); }));
  // The device goes away: the next poll shows the connection error panel.
  ASSERT_TRUE(sim_.Control({{"op", "fault"}, {"kind", "disconnect"}, {"ms", 60000}})["ok"].get<bool>());
  EXPECT_TRUE(WaitFor([&] { return app_.connection().Panel() == ConnectionState::kPortFailed; }));
  // Editing the connection shows "no configuration" and stops the poll.
  OnMain([&] { app_.connection().EditConnection(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  OnMain([&] {
    EXPECT_EQ(app_.connection().Panel(), ConnectionState::kNotConfigured);
    EXPECT_FALSE(app_.connection().PollBusy());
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
  auto ready = [&] { return app_.connection().ThePrinterIsAvailableNoUI(message); };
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
    EXPECT_EQ(app_.connection().Panel(), ConnectionState::kNotConfigured);  // on the defaults
    EXPECT_FALSE(app_.driver().IsDriverStarted());
  });
}

}  // namespace
}  // namespace tarvo
