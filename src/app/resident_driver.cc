/*
 * Runs the resident driver on the main thread. LoadScanFolder fills the folder text from the
 * settings. SetDriverStarted prepares the folder and its BonOK, BonERR and BonANSWER subfolders,
 * then starts the scan loop. RequestScanStop asks the loop to stop and waits for it on a helper
 * thread, which posts OnScanLoopEnded back to run the pending action. The folder chooser only
 * changes the text while the driver is off, and Register exposes all of this as the console's
 * "driver" panel and its actions.
 */
#include "app/resident_driver.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "app/app.h"
#include "app/app_windows.h"
#include "app/device_presence.h"
#include "common/file_group.h"
#include "common/folder_choice.h"
#include "common/home.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/log.h"
#include "config/settings.h"
#include "http/console_registry.h"
#include "receipt/scan_folder.h"
#include "receipt/scan_loop.h"

namespace tarvo {

namespace {
// How long a stop lets a receipt in progress finish before the device wait is cancelled.
constexpr std::chrono::seconds kReceiptFinishLimit{60};
}  // namespace

ResidentDriver::ResidentDriver(App& app) : app_(app), scan_host_(app, app.loop()) {}

ResidentDriver::~ResidentDriver() {
  // The waiter holds a pointer to the loop: it ends before the loop goes.
  if (scan_loop_) scan_loop_->RequestStop();
  if (scan_waiter_.joinable()) scan_waiter_.join();
  scan_loop_.reset();
}

void ResidentDriver::LoadScanFolder() {
  first_run_.Open(app_.Home());
  Setting* scan_folder = Settings::Find("ScanFolder");
  // An empty setting is saved as the home's Bonuri first, so GetValue below already reads the
  // default.
  if (scan_folder->GetValue().empty()) app_.SaveSetting("ScanFolder", (app_.Home() / "Bonuri").string());
  scan_folder_text_ = scan_folder->GetValue();
  driver_started_ = false;
}

void ResidentDriver::StartDriverFromWindow(const std::string& scan_folder_text) {
  scan_folder_text_ = scan_folder_text;
  SetDriverStarted(true);
  // A start from the window drops any action left over from an earlier stop.
  pending_action_ = PendingAction::kNone;
}

bool ResidentDriver::PrepareScanFolder(const std::string& folder_text) {
  std::string folder = folder_text;
  std::error_code ec;
  // A missing folder is created only when it is ProgramHome()'s Bonuri; a blank text or any other
  // missing path stops the start with a report.
  if (!std::filesystem::is_directory(folder, ec)) {
    if (Trim(folder).empty()) {
      app_.Report("Nu ati ales un folderul de scanat.", "Printare Oprita", NotificationKind::kError);
      return false;
    }
    std::string missing = "Folderul \"" + folder + "\" nu exista";
    bool default_folder = std::filesystem::path(Trim(folder)) == ProgramHome() / "Bonuri";
    if (!default_folder || !std::filesystem::create_directories(folder, ec)) {
      app_.Report(missing, "Printare Oprita", NotificationKind::kError);
      return false;
    }
  }
  std::string error;
  // The setting is saved before the subfolders are made, so a subfolder failure below still leaves
  // the new folder saved.
  if (!app_.SaveSetting("ScanFolder", folder, &error)) {
    std::string text = "SetDriverStarted Write ScanFolder | " + error;
    LogError(text);
    app_.ShowMessage(text);
    return false;
  }
  const gid_t group = GroupOf(folder);
  for (const char* sub : {"BonOK", "BonERR", "BonANSWER"}) {
    std::filesystem::path path = std::filesystem::path(folder) / sub;
    // A file of that name in the way is left for the scan loop to report.
    const int failed = MakeFolderWithGroup(path, kScanFolderMode, group) ? 0 : errno;
    if (failed != 0 && failed != ENOTDIR) {
      std::string text = "Main::CaleSetariStorageLocal | Cod Eroare:" + std::to_string(failed) +
                         " | CreateDirectory:" + path.string();
      LogError(text);
      app_.ShowMessage(text);
      return false;
    }
  }
  return true;
}

void ResidentDriver::SetDriverStarted(bool on) {
  // Only an off-to-on change builds a loop. Device identification starts even when the folder
  // preparation then fails, and that failure returns with driver_started_ still false and no
  // journal line.
  if (on && !driver_started_) {
    app_.presence().SetConnectionEditing(false);
    app_.presence().IdentifyDeviceInBackground();
    if (!PrepareScanFolder(scan_folder_text_)) return;
    scan_loop_initialised_ = false;
    scan_loop_ = std::make_unique<Thread_scanare>(scan_host_);
    scan_loop_->Start();
  }
  // Asking for the current state again writes no journal line. Turning off here only flips the
  // flag and logs; it does not touch scan_loop_.
  if (on == driver_started_) return;
  driver_started_ = on;
  app_.AddJournalLine("Driver", on ? "Scanare pornita" : "Scanare oprita", StatusKind::kInformation);
}

void ResidentDriver::RequestScanStop(PendingAction action) {
  // While a stop is already under way, a new call only replaces the action that OnScanLoopEnded
  // will run.
  pending_action_ = action;
  if (!scan_loop_ || stopping_) return;
  stopping_ = true;
  scan_loop_->RequestStop();
  // The loop may be waiting for this thread (a report in flight), so the
  // wait for its end happens elsewhere and comes back as a posted call.
  Thread_scanare* loop = scan_loop_.get();
  // Assigning to a joinable std::thread terminates the program, so an earlier waiter is joined
  // before the new one is stored.
  if (scan_waiter_.joinable()) scan_waiter_.join();
  scan_waiter_ = std::thread([this, loop] {
    // A receipt in progress is let finish; only a device that keeps it
    // waiting far longer than any receipt takes has its wait cut short.
    if (!loop->WaitFor(kReceiptFinishLimit)) loop->CancelDeviceWait();
    loop->Wait();
    app_.loop().PostToMain([this] { OnScanLoopEnded(); });
  });
}

void ResidentDriver::OnScanLoopEnded() {
  // Quick: posting this call was the waiter's last act.
  if (scan_waiter_.joinable()) scan_waiter_.join();
  scan_loop_.reset();
  stopping_ = false;
  // The flag is cleared before the action, so kRestart's SetDriverStarted(true) sees an off driver
  // and builds a new loop.
  SetDriverStarted(false);
  switch (pending_action_) {
    case PendingAction::kAutoDetect:
      // The dialog starts the driver again when it closes.
      if (AppWindows* windows = app_.windows()) windows->OpenAutoDetect();
      break;
    case PendingAction::kExit:
      app_.Shutdown();
      break;
    case PendingAction::kRestart:
      pending_action_ = PendingAction::kNone;
      SetDriverStarted(true);
      break;
    case PendingAction::kNone:
      break;
  }
}

bool ResidentDriver::OpenFolderChooser(std::string& error) {
  if (driver_started_) {
    error = "Folderul de scanat se alege cu driverul oprit";
    return false;
  }
  // The chooser opens at the edit's text, or at the home's Bonuri when that is blank, moved to the
  // nearest folder that exists.
  const std::string start = Trim(scan_folder_text_).empty() ? (app_.Home() / "Bonuri").string() : scan_folder_text_;
  browsed_folder_ = NearestExistingFolder(start).string();
  choosing_folder_ = true;
  return true;
}

bool ResidentDriver::BrowseFolder(const std::string& folder, std::string& error) {
  std::error_code ec;
  if (!choosing_folder_ || !std::filesystem::is_directory(folder, ec)) {
    error = "Folderul \"" + folder + "\" nu exista";
    return false;
  }
  browsed_folder_ = folder;
  return true;
}

void ResidentDriver::ChooseFolder(const std::string& folder) {
  // A choice made while the chooser is closed or the driver runs is ignored. The folder is neither
  // checked nor saved here, only when the driver starts.
  if (!choosing_folder_ || driver_started_) return;
  choosing_folder_ = false;
  scan_folder_text_ = folder;
}

void ResidentDriver::SetScanLoopInitialised(bool initialised) {
  scan_loop_initialised_ = initialised;
  // Marks this home's first start done, which clears the panel's first-run warning; passing false
  // does not bring the warning back.
  if (initialised) first_run_.MarkDone();
}

void ResidentDriver::Register(ConsoleRegistry& registry) {
  registry.AddPanel("driver", [this](uint64_t) {
    nlohmann::json chooser = nullptr;
    if (choosing_folder_) {
      chooser = {{"title", kChooserTitle}, {"folder", browsed_folder_}, {"choices", FolderChoices(browsed_folder_)}};
    }
    return nlohmann::json{{"driver_started", driver_started_},
                          {"stopping", stopping_},
                          {"scan_folder", scan_folder_text_},
                          {"scan_folder_chooser", chooser},
                          {"first_run_warning", first_run_.Pending() ? kFirstRunWarning : ""}};
  });
  registry.AddAction("scan_folder_choose",
                     [this](const ConsoleArgs&, std::string& error) { return OpenFolderChooser(error); });
  registry.AddAction("scan_folder_browse", [this](const ConsoleArgs& args, std::string& error) {
    return BrowseFolder(args.Text("folder"), error);
  });
  registry.AddAction("scan_folder_chosen", [this](const ConsoleArgs& args, std::string&) {
    ChooseFolder(args.Text("folder"));
    return true;
  });
  registry.AddCommand("scan_folder_choose_cancel", [this] { CancelFolderChooser(); });
  registry.AddAction("start_driver", [this](const ConsoleArgs& args, std::string&) {
    // Replies with whether the driver ended up started, so a failed folder preparation answers
    // false.
    StartDriverFromWindow(args.Has("scan_folder") ? args.Text("scan_folder") : scan_folder_text_);
    return driver_started_;
  });
  registry.AddCommand("stop_driver", [this] { RequestScanStop(PendingAction::kNone); });
}

}  // namespace tarvo
