#include "app/app.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "app/autostart.h"
#include "app/drawer.h"
#include "common/home.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/log.h"
#include "config/settings.h"
#include "device/catalogue.h"
#include "device/port_discovery.h"
#include "receipt/fprint.h"
#include "receipt/scan_loop.h"

namespace tarvo {

namespace {
constexpr std::chrono::milliseconds kStatusPollInterval{3000};
constexpr std::chrono::seconds kReceiptFinishLimit{60};
}  // namespace

App::App(MainLoop& loop) : loop_(loop), scan_host_(*this, loop) {}

App::~App() {
  // The waiter holds a pointer to the loop: it ends before the loop goes.
  if (scan_loop_) scan_loop_->RequestStop();
  if (scan_waiter_.joinable()) scan_waiter_.join();
  scan_loop_.reset();
  auto_detect_.reset();
}

bool App::Start(const AppOptions& options, std::string& error) {
  home_ = options.home;
  version_ = options.version;
  SetProgramHome(options.home);
  if (!Settings::Init(options.home, error)) {
    ShowMessage(error);
    return false;
  }
  BuildCatalogue();
  InstallFPrintConverter();
  RefreshPorts();
  autostart_registered_ = AutoStartRegistered();
  SetConnectionEditing(true);
  selected_port_ = Settings::IsComPortSet() ? Settings::Value("SerialComPort") : "";
  Setting* scan_folder = Settings::Find("ScanFolder");
  if (scan_folder->GetValue().empty()) SaveSetting("ScanFolder", (options.home / "Bonuri").string());
  scan_folder_text_ = scan_folder->GetValue();
  driver_started_ = false;
  device_identified_ = false;
  SetConnectionPanel(1);
  pending_cif_.clear();
  StartHttpService(options);
  status_timer_ = loop_.AddTimer(kStatusPollInterval, [this] { StatusPoll(); });

  std::string argument = ToUpperAscii(options.start_argument);
  bool port_configured = Settings::IsComPortSet();
  if (port_configured) SetConnectionEditing(false);
  if (argument == "AUTO_START_REZIDENT" && port_configured) {
    SetDriverStarted(true);
  } else {
    // The window is shown: one poll now instead of three seconds from now.
    loop_.PostToMain([this] { StatusPoll(); });
  }
  return true;
}

void App::StartHttpService(const AppOptions& options) {
  if (!options.start_http_service) return;
  std::string error;
  if (options.start_http_service(http_address_, http_port_, error)) {
    AddJournalLine("Server HTTP", "HTTP server started on " + http_address_ + ":" + std::to_string(http_port_), 4);
  } else {
    AddJournalLine("Server HTTP", error, 5);
    LogError(error);
  }
}

void App::RequestExit() {
  if (exit_requested_) return;
  exit_requested_ = true;
  if (driver_started_) {
    RequestScanStop(PendingAction::kExit);
  } else {
    Shutdown();
  }
}

void App::Shutdown() {
  if (status_timer_ >= 0) loop_.EnableTimer(status_timer_, false);
  auto_detect_.reset();
  loop_.Stop();
}

// ---- driver ----

void App::StartDriverFromWindow(const std::string& scan_folder_text) {
  scan_folder_text_ = scan_folder_text;
  SetDriverStarted(true);
  pending_action_ = PendingAction::kNone;
}

bool App::PrepareScanFolder(const std::string& folder_text) {
  std::string folder = folder_text;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    if (Trim(folder).empty()) {
      Report("Nu ati ales un folderul de scanat.", "Printare Oprita", 3);
      return false;
    }
    std::string missing = "Folderul \"" + folder + "\" nu exista";
    bool default_folder = std::filesystem::path(Trim(folder)) == ProgramHome() / "Bonuri";
    if (!default_folder || !std::filesystem::create_directories(folder, ec)) {
      Report(missing, "Printare Oprita", 3);
      return false;
    }
  }
  std::string error;
  if (!SaveSetting("ScanFolder", folder, &error)) {
    std::string text = "SetDriverStarted Write ScanFolder | " + error;
    LogError(text);
    ShowMessage(text);
    return false;
  }
  for (const char* sub : {"BonOK", "BonERR", "BonANSWER"}) {
    std::filesystem::path path = std::filesystem::path(folder) / sub;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      std::string text = "Main::CaleSetariStorageLocal | Cod Eroare:" + std::to_string(errno) +
                         " | CreateDirectory:" + path.string();
      LogError(text);
      ShowMessage(text);
      return false;
    }
  }
  return true;
}

void App::SetDriverStarted(bool on) {
  if (on && !driver_started_) {
    SetConnectionEditing(false);
    std::string error;
    IdentifyDevice(error);
    if (!PrepareScanFolder(scan_folder_text_)) return;
    scan_loop_initialised_ = false;
    scan_loop_ = std::make_unique<Thread_scanare>(scan_host_);
    scan_loop_->Start();
  }
  if (on == driver_started_) return;
  driver_started_ = on;
  AddJournalLine("Driver", on ? "Scanare pornita" : "Scanare oprita", 4);
}

void App::RequestScanStop(PendingAction action) {
  pending_action_ = action;
  if (!scan_loop_ || stopping_) return;
  stopping_ = true;
  scan_loop_->RequestStop();
  // The loop may be waiting for this thread (a report in flight), so the
  // wait for its end happens elsewhere and comes back as a posted call.
  Thread_scanare* loop = scan_loop_.get();
  if (scan_waiter_.joinable()) scan_waiter_.join();
  scan_waiter_ = std::thread([this, loop] {
    // A receipt in progress is let finish; only a device that keeps it
    // waiting far longer than any receipt takes has its wait cut short.
    if (!loop->WaitFor(kReceiptFinishLimit)) loop->CancelDeviceWait();
    loop->Wait();
    loop_.PostToMain([this] { OnScanLoopEnded(); });
  });
}

void App::OnScanLoopEnded() {
  if (scan_waiter_.joinable()) scan_waiter_.join();
  scan_loop_.reset();
  stopping_ = false;
  SetDriverStarted(false);
  switch (pending_action_) {
    case PendingAction::kAutoDetect:
      AutoDetect();  // starts the driver again when it ends
      break;
    case PendingAction::kExit:
      Shutdown();
      break;
    case PendingAction::kRestart:
      pending_action_ = PendingAction::kNone;
      SetDriverStarted(true);
      break;
    case PendingAction::kNone:
      break;
  }
}

// ---- reports ----

void App::AddJournalLine(const std::string& title, const std::string& text, int kind, bool replace_last) {
  journal_.AddJournalLine(title, text, kind, replace_last);
}

void App::ShowTrayBalloon(const std::string& text, const std::string& title, int kind) {
  journal_.AddNotification(text, title, kind);
}

void App::ShowMessage(const std::string& text) { journal_.AddMessageBox(text); }

void App::Report(const std::string& text, const std::string& title, int kind) {
  if (ConsoleVisible()) {
    ShowMessage(text);
  } else {
    ShowTrayBalloon(text, title, kind);
  }
}

std::string App::PortTitle() const {
  return Settings::Value("SerialComPort");
}

// ---- console presence ----

void App::ConsoleHeartbeat() { last_heartbeat_ = std::chrono::steady_clock::now(); }

bool App::ConsoleVisible() const {
  return last_heartbeat_ != std::chrono::steady_clock::time_point{} &&
         std::chrono::steady_clock::now() - last_heartbeat_ < kConsoleHeartbeatLimit;
}

void App::BringToFront() {
  AddJournalLine("Tarvo", "Consola: http://" + http_address_ + ":" + std::to_string(http_port_) + "/", 1);
}

// ---- settings store ----

bool App::SaveSetting(const char* key, const std::string& value, std::string* error_out) {
  Setting* setting = Settings::Find(key);
  setting->SetValue(value);
  std::string error;
  if (!setting->SaveToLocalStorage(error)) {
    LogError(error);
    if (error_out != nullptr) {
      *error_out = error;
    } else {
      ShowMessage(error);
    }
    return false;
  }
  return true;
}

bool App::OpenSeparateDrawer(std::string& error) { return tarvo::OpenSeparateDrawer(error); }

}  // namespace tarvo
