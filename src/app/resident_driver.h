// The resident driver: on or off, the scan loop while it is on, and what to
// do once a stop has ended it (auto-detect, exit, restart). The "Driver si
// Log" panel of the console shows it, starts and stops it, and chooses the
// scan folder ("Alegeti folderul de scanat") from the folders the program
// lists, as the export window chooses its destination.
//
// Thread contract: main thread only. The scan loop runs on its own thread
// and reaches the core through AppScanHost; a stop is waited for on a helper
// thread whose end comes back to the main loop as a posted call.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "app/app_scan_host.h"
#include "app/first_run.h"

namespace tarvo {

class App;
class ConsoleRegistry;
class Thread_scanare;

// What to do once the scan loop has ended.
enum class PendingAction { kNone = 0, kAutoDetect = 1, kExit = 2, kRestart = 3 };

class ResidentDriver {
 public:
  explicit ResidentDriver(App& app);
  ~ResidentDriver();

  // At start-up: the scan folder setting (the home's "Bonuri" by default),
  // and whether this home's first driver start is still to come.
  void LoadScanFolder();
  // "Start Driver Rezident" with the scan folder edit's text.
  void StartDriverFromWindow(const std::string& scan_folder_text);
  void SetDriverStarted(bool on);
  bool IsDriverStarted() const { return driver_started_; }
  bool Stopping() const { return stopping_; }
  void RequestScanStop(PendingAction action);
  PendingAction Pending() const { return pending_action_; }
  void SetPending(PendingAction action) { pending_action_ = action; }
  bool ScanLoopInitialised() const { return scan_loop_initialised_; }
  void SetScanLoopInitialised(bool initialised);
  const std::string& ScanFolderText() const { return scan_folder_text_; }

  static constexpr const char* kChooserTitle = "Alegeti folderul de scanat";
  // The folder chooser, refused (false, with the reason) while the driver runs.
  bool OpenFolderChooser(std::string& error);
  // The chooser lists `folder` and what is around it.
  bool BrowseFolder(const std::string& folder, std::string& error);
  // The operator's choice becomes the scan folder edit's text.
  void ChooseFolder(const std::string& folder);
  void CancelFolderChooser() { choosing_folder_ = false; }
  bool ChoosingFolder() const { return choosing_folder_; }

  void Register(ConsoleRegistry& registry);

 private:
  bool PrepareScanFolder(const std::string& folder_text);
  void OnScanLoopEnded();

  App& app_;
  AppScanHost scan_host_;
  FirstRunNotice first_run_;
  std::unique_ptr<Thread_scanare> scan_loop_;
  std::thread scan_waiter_;
  std::string scan_folder_text_;
  bool choosing_folder_ = false;
  std::string browsed_folder_;  // what the chooser lists
  bool driver_started_ = false;
  bool stopping_ = false;
  bool scan_loop_initialised_ = false;
  PendingAction pending_action_ = PendingAction::kNone;
};

}  // namespace tarvo
