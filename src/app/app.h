// The application core: the state the desktop program's main window held
// (driver on/off, pending action, connection panel, pending client code,
// device identification, the device status shown to the operator, the event
// journal) and the services other parts call on it.
//
// Thread contract: every method runs on the main loop's thread. Worker
// threads reach the core only through MainLoop::RunOnMain / PostToMain (the
// scan loop through AppScanHost). The device lock is the process-wide
// TheDeviceLock(); the core only ever tries it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "app/app_scan_host.h"
#include "app/journal.h"
#include "device/device_status.h"

namespace tarvo {

class MainLoop;
class Thread_scanare;

struct AppOptions {
  std::filesystem::path home;
  std::string start_argument;  // "AUTO_START_REZIDENT", "FOREGROUND" or empty
};

// What to do once the scan loop has ended.
enum class PendingAction { kNone = 0, kAutoDetect = 1, kExit = 2, kRestart = 3 };

class App {
 public:
  explicit App(MainLoop& loop);
  ~App();

  // The start-up order of the program; false when the settings cannot load.
  bool Start(const AppOptions& options, std::string& error);
  // Stops the driver (if running) and then ends the main loop.
  void RequestExit();

  // Driver.
  void SetDriverStarted(bool on);
  bool IsDriverStarted() const { return driver_started_; }
  void RequestScanStop(PendingAction action);
  bool ScanLoopInitialised() const { return scan_loop_initialised_; }
  void SetScanLoopInitialised(bool initialised) { scan_loop_initialised_ = initialised; }

  // Reports.
  void AddJournalLine(const std::string& title, const std::string& text, int kind, bool replace_last = false);
  void ShowTrayBalloon(const std::string& text, const std::string& title, int kind);
  void ShowMessage(const std::string& text);
  std::string PortTitle() const;
  Journal& journal() { return journal_; }

  // Connection and device.
  void SetConnectionPanel(int state);
  int ConnectionPanel() const { return connection_panel_; }
  void RefreshDeviceStatus(const std::string& status_bytes);
  const FiscalPrinterStatus& DeviceStatus() const { return device_status_; }
  bool IdentifyDevice(std::string& error);
  void IdentifyDeviceOnce(const std::string& serial_number);
  const std::string& DeviceSerial() const { return device_serial_; }
  bool OpenSeparateDrawer(std::string& error);

  // Console presence (a page sends heartbeats); none yet means "in the tray".
  bool ConsoleVisible() const { return console_visible_; }

  std::string GetPendingCif() const { return pending_cif_; }
  void SetPendingCif(const std::string& cif) { pending_cif_ = cif; }

 private:
  bool PrepareScanFolder(std::string& folder);
  void OnScanLoopEnded();
  void SaveSetting(const char* key, const std::string& value);

  MainLoop& loop_;
  Journal journal_;
  AppScanHost scan_host_;
  FiscalPrinterStatus device_status_{/*bound_to_list=*/true};
  std::unique_ptr<Thread_scanare> scan_loop_;
  std::thread scan_waiter_;
  bool stopping_ = false;
  bool driver_started_ = false;
  bool scan_loop_initialised_ = false;
  bool exit_requested_ = false;
  PendingAction pending_action_ = PendingAction::kNone;
  int connection_panel_ = 1;
  bool device_identified_ = false;
  std::string device_serial_;
  std::string pending_cif_;
  bool console_visible_ = false;
};

}  // namespace tarvo
