// The application core: the services every part of the program calls (the
// journal, message boxes and balloons, console presence, device commands on
// worker threads, settings saved at once), the device's presence, the
// resident driver, the pending client code, the mail sender, the steps after
// a Z report and the monthly export. The console's windows and panels are
// made above the core (app/windows/console_windows) and attach themselves
// through AppWindows; each registers its view and actions with the console
// registry the core owns.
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

#include "app/app_options.h"
#include "app/journal.h"
#include "app/pending_cif.h"
#include "http/console_registry.h"
#include "receipt/scan_host.h"

namespace tarvo {

class MainLoop;
class Thread_Command_Execution;
class AppWindows;
class DevicePresence;
class Tserial;
class ResidentDriver;
class MailService;
class ZReportSteps;
class MonthlyExport;

class App {
 public:
  explicit App(MainLoop& loop);
  ~App();

  // The start-up order of the program; false when the settings cannot load.
  bool Start(const AppOptions& options, std::string& error);
  // "Iesire Tarvo": ends at once while the driver is stopped, otherwise after
  // the scan loop has stopped. A second request while one is pending is ignored.
  void RequestExit();
  bool ExitPending() const { return exit_requested_; }
  // After a verified update: the same orderly end as "Iesire Tarvo", after
  // which the program starts itself again (main reads RestartRequested).
  void RequestRestart();
  bool RestartRequested() const { return restart_requested_; }
  void Shutdown();  // stops the loop

  void AddJournalLine(const std::string& title, const std::string& text, StatusKind kind, bool replace_last = false);
  void ShowTrayBalloon(const std::string& text, const std::string& title, NotificationKind kind);
  void ShowMessage(const std::string& text);
  // A message box with its own title and its kind's icon.
  void ShowMessage(const std::string& text, const std::string& title, NotificationKind kind);
  std::function<void(const std::string&)> MessageBoxes() { return [this](const std::string& text) { ShowMessage(text); }; }
  // A message box while a console is open, a balloon otherwise.
  void Report(const std::string& text, const std::string& title, NotificationKind kind);
  Journal& journal() { return journal_; }

  // A page's poll; none for a while means "in the tray", and the first after
  // that is a new showing of the console.
  void ConsoleHeartbeat(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  bool ConsoleVisible() const { return ConsoleVisibleAt(std::chrono::steady_clock::now()); }
  bool ConsoleVisibleAt(std::chrono::steady_clock::time_point now) const;
  void BringToFront();  // a second instance asked for the console

  // Runs command texts on a command thread; the callback runs here at its end
  // (without one, a failure is shown in a message box). A Z report among
  // them is followed by the Z steps on that thread, on its connection.
  void RunDeviceCommand(const std::string& text, std::function<void(Thread_Command_Execution&)> callback = nullptr);
  // The same thread, not started, for a caller that adds texts and sets its
  // own handler before Start().
  std::shared_ptr<Thread_Command_Execution> NewDeviceCommand(const std::string& first_text);
  // The steps after a printed Z, for the thread that printed it (see
  // ZReportSteps::Steps); empty until Start has set them up.
  std::function<void(Tserial& port, const std::string& z_number)> ZSteps() const;
  // A failure is logged, and shown unless the caller takes the error text.
  bool SaveSetting(const char* key, const std::string& value, std::string* error = nullptr);

  MainLoop& loop() { return loop_; }
  ConsoleRegistry& console() { return console_; }
  const std::string& Version() const { return version_; }
  const std::filesystem::path& Home() const { return home_; }
  const std::filesystem::path& Executable() const { return executable_; }

  // The console's windows, once made: null before and after (and in a core
  // without them).
  void AttachWindows(AppWindows* windows) { windows_ = windows; }
  AppWindows* windows() { return windows_; }

  DevicePresence& presence() { return *presence_; }
  ResidentDriver& driver() { return *driver_; }
  PendingCif& cif() { return cif_; }
  MailService& mail() { return *mail_; }
  MonthlyExport& monthly_export() { return *monthly_export_; }

 private:
  void StartHttpService(const AppOptions& options);
  void RegisterWithConsole();

  MainLoop& loop_;
  Journal journal_;
  ConsoleRegistry console_;
  std::filesystem::path home_;
  std::string version_;
  std::filesystem::path executable_;
  std::string http_address_;
  int http_port_ = 0;
  bool exit_requested_ = false;
  bool restart_requested_ = false;
  std::chrono::steady_clock::time_point last_heartbeat_{};
  AppWindows* windows_ = nullptr;
  std::unique_ptr<DevicePresence> presence_;
  PendingCif cif_;
  std::unique_ptr<MailService> mail_;
  std::unique_ptr<ZReportSteps> z_steps_;
  std::unique_ptr<MonthlyExport> monthly_export_;
  std::unique_ptr<ResidentDriver> driver_;  // last, so destroyed first: its scan loop reports to the others
};

}  // namespace tarvo
