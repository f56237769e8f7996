#include "app/app.h"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "common/home.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/log.h"
#include "config/settings.h"
#include "device/catalogue.h"
#include "device/command_execution.h"
#include "device/command_thread.h"
#include "device/serial_port.h"
#include "receipt/fprint.h"
#include "receipt/scan_loop.h"

namespace tarvo {

App::App(MainLoop& loop) : loop_(loop), scan_host_(*this, loop) {}

App::~App() {
  // The waiter holds a pointer to the loop: it ends before the loop goes.
  if (scan_loop_) scan_loop_->RequestStop();
  if (scan_waiter_.joinable()) scan_waiter_.join();
  scan_loop_.reset();
}

bool App::Start(const AppOptions& options, std::string& error) {
  SetProgramHome(options.home);
  if (!Settings::Init(options.home, error)) {
    ShowMessage(error);
    return false;
  }
  BuildCatalogue();
  InstallFPrintConverter();
  Setting* scan_folder = Settings::Find("ScanFolder");
  if (scan_folder->GetValue().empty()) SaveSetting("ScanFolder", (options.home / "Bonuri").string());
  SetConnectionPanel(1);
  pending_cif_.clear();
  std::string argument = ToUpperAscii(options.start_argument);
  if (argument == "AUTO_START_REZIDENT" && Settings::IsComPortSet()) SetDriverStarted(true);
  return true;
}

void App::RequestExit() {
  if (exit_requested_) return;
  exit_requested_ = true;
  if (driver_started_) {
    RequestScanStop(PendingAction::kExit);
  } else {
    loop_.Stop();
  }
}

// ---- driver ----

bool App::PrepareScanFolder(std::string& folder) {
  folder = Trim(Settings::Find("ScanFolder")->GetValue());
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    if (folder.empty()) {
      ShowTrayBalloon("Nu ati ales un folderul de scanat.", "Printare Oprita", 3);
      return false;
    }
    bool default_folder = std::filesystem::path(folder) == ProgramHome() / "Bonuri";
    if (!default_folder || !std::filesystem::create_directories(folder, ec)) {
      ShowTrayBalloon("Folderul \"" + folder + "\" nu exista", "Printare Oprita", 3);
      return false;
    }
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
    std::string error;
    IdentifyDevice(error);
    std::string folder;
    if (!PrepareScanFolder(folder)) return;
    scan_loop_initialised_ = false;
    scan_loop_ = std::make_unique<Thread_scanare>(scan_host_);
    scan_loop_->Start();
  }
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
    loop->Wait();
    loop_.PostToMain([this] { OnScanLoopEnded(); });
  });
}

void App::OnScanLoopEnded() {
  if (scan_waiter_.joinable()) scan_waiter_.join();
  scan_loop_.reset();
  stopping_ = false;
  SetDriverStarted(false);
  PendingAction action = pending_action_;
  pending_action_ = PendingAction::kNone;
  if (action == PendingAction::kExit) {
    loop_.Stop();
  } else if (action == PendingAction::kRestart) {
    SetDriverStarted(true);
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

std::string App::PortTitle() const {
  Setting* port = Settings::Find("SerialComPort");
  return port != nullptr ? port->GetValue() : "";
}

// ---- connection and device ----

void App::SetConnectionPanel(int state) { connection_panel_ = state; }

void App::RefreshDeviceStatus(const std::string& status_bytes) {
  try {
    device_status_.UpdateFromStatusBytes(status_bytes);
  } catch (const StatusError& e) {
    ShowMessage(e.what());
  }
}

bool App::IdentifyDevice(std::string& error) {
  auto diagnostic = Diagnostics(false, &device_status_, error);
  if (!diagnostic) {
    device_serial_ = "-";
    SetConnectionPanel(ConnectionStateFromError(error));
    return false;
  }
  device_serial_ = diagnostic->SerialNumber.empty() ? "-" : diagnostic->SerialNumber;
  if (Settings::Find("LastSerialNumberRead")->GetValue() != device_serial_) {
    SaveSetting("LastSerialNumberRead", device_serial_);
  }
  device_identified_ = true;
  SetConnectionPanel(0);
  return true;
}

void App::IdentifyDeviceOnce(const std::string& serial_number) {
  if (device_identified_ && serial_number == device_serial_) return;
  std::string error;
  IdentifyDevice(error);
}

bool App::OpenSeparateDrawer(std::string& error) {
  Setting* drawer = Settings::Find("DrawerType");
  if (drawer == nullptr || drawer->GetValue() != "1") return true;
  error = "Sertarul separat nu este inca suportat de aceasta versiune";
  return false;
}

void App::SaveSetting(const char* key, const std::string& value) {
  Setting* setting = Settings::Find(key);
  setting->SetValue(value);
  std::string error;
  if (!setting->SaveToLocalStorage(error)) {
    LogError(error);
    ShowMessage(error);
  }
}

}  // namespace tarvo
