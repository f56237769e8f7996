// The application core: the state the desktop program's main window held
// (driver on/off, pending action, connection panel and editing, device
// identification, the device status shown to the operator, the event
// journal, the auto-detect dialog, the window's settings) and the services
// other parts call on it. The web console shows this state and calls its
// operations; nothing here draws anything.
//
// Thread contract: every method runs on the main loop's thread. Worker
// threads reach the core only through MainLoop::RunOnMain / PostToMain (the
// scan loop through AppScanHost, HTTP connections through TryRunOnMain). The
// device lock is the process-wide TheDeviceLock(); the core only ever tries it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app_scan_host.h"
#include "app/journal.h"
#include "device/device_status.h"
#include "operations/cash_window.h"
#include "operations/reports_window.h"
#include "operations/vat_tab.h"

namespace tarvo {

class MainLoop;
class Thread_scanare;
class Thread_Command_Execution;
class TF_Auto_Detect_Serial;

struct AppOptions {
  std::filesystem::path home;
  std::string start_argument;  // "AUTO_START_REZIDENT", "FOREGROUND" or empty
  std::string version;         // "1.281"
  // Starts the HTTP service; gives back the address and port it listens on,
  // or the whole failure text ("HTTP server start failed: ...").
  std::function<bool(std::string& address, int& port, std::string& error)> start_http_service;
};

// What to do once the scan loop has ended.
enum class PendingAction { kNone = 0, kAutoDetect = 1, kExit = 2, kRestart = 3 };

// What the connection panel shows about the device.
struct DeviceIdentity {
  std::string model = "-";
  std::string serial = "-";
  std::string cif = "-";
  std::vector<std::string> header;
};

class App {
 public:
  // How long after its last heartbeat a console page still counts as open.
  static constexpr std::chrono::seconds kConsoleHeartbeatLimit{5};

  explicit App(MainLoop& loop);
  ~App();

  // The start-up order of the program; false when the settings cannot load.
  bool Start(const AppOptions& options, std::string& error);
  // "Iesire Tarvo": ends at once while the driver is stopped, otherwise stops
  // the scan loop first (the caller has asked the operator already). A second
  // request while one is pending is ignored.
  void RequestExit();
  bool ExitPending() const { return exit_requested_; }

  // Driver.
  // "Start Driver Rezident" with the scan folder edit's text.
  void StartDriverFromWindow(const std::string& scan_folder_text);
  void SetDriverStarted(bool on);
  bool IsDriverStarted() const { return driver_started_; }
  bool Stopping() const { return stopping_; }
  void RequestScanStop(PendingAction action);
  PendingAction Pending() const { return pending_action_; }
  bool ScanLoopInitialised() const { return scan_loop_initialised_; }
  void SetScanLoopInitialised(bool initialised) { scan_loop_initialised_ = initialised; }
  const std::string& ScanFolderText() const { return scan_folder_text_; }

  // Reports.
  void AddJournalLine(const std::string& title, const std::string& text, int kind, bool replace_last = false);
  void ShowTrayBalloon(const std::string& text, const std::string& title, int kind);
  void ShowMessage(const std::string& text);
  // A message box while a console is open, a balloon otherwise.
  void Report(const std::string& text, const std::string& title, int kind);
  std::string PortTitle() const;
  Journal& journal() { return journal_; }

  // Connection and device.
  void SetConnectionPanel(int state);
  int ConnectionPanel() const { return connection_panel_; }
  void SetConnectionEditing(bool on);
  bool ConnectionEditing() const { return connection_editing_; }
  void EditConnection();  // "Editare Conexiune"
  void SelectPort(const std::string& port);
  const std::string& SelectedPort() const { return selected_port_; }
  const std::vector<std::string>& Ports() const { return ports_; }
  void RefreshPorts();
  bool SaveConnection(std::string& error);  // "Salveaza datele de conexiune"
  void AutoDetect();                         // both "Auto Detect" buttons
  TF_Auto_Detect_Serial* AutoDetectWindow() { return auto_detect_.get(); }
  void StatusPoll();  // the 3-second timer
  bool PollBusy() const { return poll_busy_; }
  void RefreshDeviceStatus(const std::string& status_bytes);
  const FiscalPrinterStatus& DeviceStatus() const { return device_status_; }
  bool IdentifyDevice(std::string& error, bool show_connected = false);
  void IdentifyDeviceOnce(const std::string& serial_number);
  bool DeviceIdentified() const { return device_identified_; }
  const DeviceIdentity& Identity() const { return identity_; }
  // Runs a command text on a command thread; the callback runs here when it
  // ends. Without one, a failure is shown in a message box.
  void RunDeviceCommand(const std::string& text, std::function<void(Thread_Command_Execution&)> callback = nullptr);
  bool OpenSeparateDrawer(std::string& error);
  // The HTTP service's readiness probe: can the device take a receipt now?
  // Talks to the device only when the device lock is free at once; otherwise
  // judges by the last status the window has.
  bool ThePrinterIsAvailableNoUI(std::string& message);

  // The window's settings, each saved at once; false with a reason when the
  // key is not one of them or the value is refused.
  bool SetWindowSetting(const std::string& key, const std::string& value, std::string& error);
  bool SetPrintQr(bool on, std::string& error);
  bool SetAutoStartEntry(bool on, std::string& error);
  // Read at start-up, as the window's box was; changed only from here.
  bool AutoStartEntry() const { return autostart_registered_; }
  void ClearDeviceArticles();  // "Golire articole din casa"
  bool MaintenanceBusy() const { return maintenance_busy_; }

  // Console presence: a page sends heartbeats; none recently means "in the tray".
  void ConsoleHeartbeat();
  bool ConsoleVisible() const;
  void BringToFront();  // a second instance asked for the console

  std::string GetPendingCif() const { return pending_cif_; }
  // Setting the empty text clears it; a code must pass IsValidCif.
  bool SetPendingCif(const std::string& cif, std::string& error);
  void SetPendingCif(const std::string& cif) { pending_cif_ = cif; }

  const std::string& Version() const { return version_; }

  // ---- operator functions ----
  // "Raport X" and "Raport Z" of the main window; a failure is shown in a
  // message box. Both "Raport Z" buttons stay disabled while a Z runs.
  void RunXReport();
  void RunZReport();
  bool ZReportRunning() const { return z_report_running_; }
  // "Rapoarte": the reports window, shown until its "Iesire".
  void OpenReportsWindow();
  TFormaRapoarte* ReportsWindow() { return reports_window_.get(); }
  // "Depune Numerar" (mode 0) and "Retrage Numerar" (mode 1). False while
  // the window of an earlier operation still waits for the device.
  bool OpenCashWindow(int mode, std::string& error);
  // The open cash window, or null once it has closed.
  TF_Depuneri_Retragere* CashWindow();
  // The "Cote TVA" tab; it lives as long as the core.
  VatTab& VatRatesTab();
  // ---- end of operator functions ----

 private:
  bool PrepareScanFolder(const std::string& folder_text);
  void OnScanLoopEnded();
  void Shutdown();
  bool SaveSetting(const char* key, const std::string& value, std::string* error = nullptr);
  void ReadDeviceHeader();
  // Message boxes of the windows the core owns.
  std::function<void(const std::string&)> MessageBoxes() {
    return [this](const std::string& text) { ShowMessage(text); };
  }
  void OnAutoDetectClosed(bool ok);
  void StartHttpService(const AppOptions& options);

  MainLoop& loop_;
  Journal journal_;
  AppScanHost scan_host_;
  FiscalPrinterStatus device_status_{/*bound_to_list=*/true};
  std::unique_ptr<Thread_scanare> scan_loop_;
  std::thread scan_waiter_;
  std::unique_ptr<TF_Auto_Detect_Serial> auto_detect_;
  std::filesystem::path home_;
  std::string version_;
  std::string http_address_;
  int http_port_ = 0;
  bool stopping_ = false;
  bool driver_started_ = false;
  bool scan_loop_initialised_ = false;
  bool exit_requested_ = false;
  bool connection_editing_ = false;
  bool poll_busy_ = false;
  bool maintenance_busy_ = false;
  PendingAction pending_action_ = PendingAction::kNone;
  int connection_panel_ = -1;
  bool device_identified_ = false;
  DeviceIdentity identity_;
  bool status_known_ = false;  // the window has had at least one device status
  bool autostart_registered_ = false;
  std::vector<std::string> ports_;
  std::string selected_port_;
  std::string scan_folder_text_;
  std::string pending_cif_;
  std::chrono::steady_clock::time_point last_heartbeat_{};
  int status_timer_ = -1;

  // ---- operator functions ----
  bool z_report_running_ = false;
  std::unique_ptr<TFormaRapoarte> reports_window_;
  std::unique_ptr<TF_Depuneri_Retragere> cash_window_;
  std::unique_ptr<VatTab> vat_tab_;
  // ---- end of operator functions ----
};

}  // namespace tarvo
