#include "app/windows/connection_panel.h"

#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "app/connection_check.h"
#include "app/cif.h"
#include "app/resident_driver.h"
#include "app/windows/auto_detect_window.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/log.h"
#include "config/settings.h"
#include "device/command_builder.h"
#include "device/command_execution.h"
#include "device/command_thread.h"
#include "device/device_busy.h"
#include "device/device_lock.h"
#include "device/serial_port.h"
#include "device/serial_port_list.h"
#include "http/console_registry.h"
#include "receipt/scan_folder.h"

namespace tarvo {

namespace {

constexpr std::chrono::milliseconds kStatusPollInterval{3000};
// A device that keeps answering SYN holds whoever talks to it; a receipt
// queued now would only wait behind it.
const char* const kDeviceBusyMessage = "Imprimanta fiscala este ocupata";
// The speed used whenever the connection is tested from the window.
const char* const kConnectionSpeedText = "115200";

ConnectionState StateFromError(const std::string& error) {
  return static_cast<ConnectionState>(ConnectionStateFromError(error));
}

// A port name is a device path on one line; one holding a line break would
// be saved as more than the port (the store refuses it too, silently to the
// operator).
const char* const kPortNameRefused =
    "Numele portului contine caractere de control (de exemplu un sfarsit de linie) si nu poate fi folosit.";

// What the device says of itself is shown and saved as receipt texts are
// sent: no control characters, a line break read as a blank.
std::string DeviceText(const std::string& text) { return Trim(DeviceSafeText(text)); }

}  // namespace

ConnectionPanel::ConnectionPanel(App& app) : app_(app) {}

ConnectionPanel::~ConnectionPanel() = default;

void ConnectionPanel::Start() {
  RefreshPorts();
  SetConnectionEditing(true);
  selected_port_ = Settings::IsComPortSet() ? Settings::Value("SerialComPort") : "";
  device_identified_ = false;
  SetConnectionPanel(ConnectionState::kNotConfigured);
  status_timer_ = app_.loop().AddTimer(kStatusPollInterval, [this] { StatusPoll(); });
}

void ConnectionPanel::Stop() {
  if (status_timer_ >= 0) app_.loop().EnableTimer(status_timer_, false);
  auto_detect_.reset();
  probe_.Stop();
}

void ConnectionPanel::RefreshPorts() {
  ports_ = ListSerialPorts();
  // A configured port that is not present right now stays selectable.
  if (!selected_port_.empty() && std::find(ports_.begin(), ports_.end(), selected_port_) == ports_.end()) {
    ports_.push_back(selected_port_);
  }
}

void ConnectionPanel::EditConnection() {
  if (app_.driver().IsDriverStarted()) return;
  RefreshPorts();
  SetConnectionEditing(true);
  SetConnectionPanel(ConnectionState::kNotConfigured);
}

void ConnectionPanel::StatusPoll() {
  if (app_.driver().IsDriverStarted() || connection_editing_ || poll_busy_ || app_.ExitPending()) return;
  poll_busy_ = true;
  app_.RunDeviceCommand("90,0", [this](Thread_Command_Execution& ended) {
    if (!ended.Success()) {
      poll_busy_ = false;
      SetConnectionPanel(StateFromError(ended.Error()));
      return;
    }
    SetConnectionPanel(ConnectionState::kConnected);
    // Never wait for the device: a print in progress keeps it, and the
    // identification itself runs on the probe's worker.
    MainLoop* loop = &app_.loop();
    probe_.ReadThen([this, loop](const StatusReading& reading) {
      loop->PostToMain([this, reading] {
        poll_busy_ = false;
        OnIdentified(reading, /*show_connected=*/true);
      });
    });
  });
  DebugTrace("Intrat Connection Get Status");
}

void ConnectionPanel::RefreshDeviceStatus(const std::string& status_bytes) {
  try {
    device_status_.UpdateFromStatusBytes(status_bytes);
    status_known_ = true;
    probe_.NoteRecentStatus();
  } catch (const StatusError& e) {
    app_.ShowMessage(e.what());
  }
}

void ConnectionPanel::OnIdentified(const StatusReading& reading, bool show_connected) {
  if (reading.source == StatusReading::Source::kNoAnswer) {
    identity_ = DeviceIdentity{};
    SetConnectionPanel(StateFromError(reading.error));
    return;
  }
  // A busy lock or device: the identity waits for the next poll.
  if (reading.source != StatusReading::Source::kDevice) return;
  RefreshDeviceStatus(reading.status_bytes);
  ApplyIdentity(reading.diagnostic, show_connected);
}

void ConnectionPanel::IdentifyDeviceInBackground() {
  MainLoop* loop = &app_.loop();
  probe_.ReadThen([this, loop](const StatusReading& reading) {
    loop->PostToMain([this, reading] { OnIdentified(reading, /*show_connected=*/false); });
  });
}

bool ConnectionPanel::NeedsIdentity(const std::string& serial_number) const {
  return !(device_identified_ && DeviceText(serial_number) == identity_.serial);
}

void ConnectionPanel::TakeIdentity(const std::optional<Diagnostic_Structure>& diagnostic,
                                   const std::string& status_bytes, const std::string& error) {
  if (!diagnostic) {
    identity_ = DeviceIdentity{};
    SetConnectionPanel(StateFromError(error));
    return;
  }
  RefreshDeviceStatus(status_bytes);
  ApplyIdentity(*diagnostic, /*show_connected=*/false);
}

void ConnectionPanel::ApplyIdentity(const Diagnostic_Structure& diagnostic, bool show_connected) {
  status_known_ = true;
  identity_.model = DeviceText(diagnostic.FirmwareRev);
  const std::string serial = DeviceText(diagnostic.SerialNumber);
  identity_.serial = serial.empty() ? "-" : serial;
  if (Settings::Find("LastSerialNumberRead")->GetValue() != identity_.serial) {
    app_.SaveSetting("LastSerialNumberRead", identity_.serial);
  }
  if (show_connected && device_identified_) {
    SetConnectionPanel(ConnectionState::kConnected);
  } else {
    ReadDeviceHeader();
  }
}

void ConnectionPanel::ReadDeviceHeader() {
  auto thread = Thread_Command_Execution::Create("", &app_.loop());
  for (int line = 40; line <= 44; ++line) thread->AddCommandText("149,R" + std::to_string(line));
  thread->SetTerminationHandler([this](Thread_Command_Execution& ended) {
    identity_.cif = "-";
    if (ended.Success()) {
      identity_.header.clear();
      for (const auto& result : ended.Results()) identity_.header.push_back(DeviceText(result.ValueOf("Text")));
      for (const auto& line : identity_.header) {
        std::string digits;
        if (IsValidCif(ToUpperAscii(line), &digits)) {
          identity_.cif = digits;
          break;
        }
      }
      device_identified_ = true;
    }
    SetConnectionPanel(ConnectionState::kConnected);
  });
  thread->Start();
}

bool ConnectionPanel::ThePrinterIsAvailableNoUI(std::string& message) {
  const StatusReading reading = probe_.Read();
  bool ready = false;
  if (!app_.loop().TryRunOnMain([&] { ready = JudgeReadiness(reading, message); })) {
    message = "Health check failed: the program is shutting down";
    return false;
  }
  return ready;
}

bool ConnectionPanel::JudgeReadiness(const StatusReading& reading, std::string& message) {
  message.clear();
  FiscalPrinterStatus probe_status;
  const FiscalPrinterStatus* status = &device_status_;
  bool from_window = true;
  switch (reading.source) {
    case StatusReading::Source::kDeviceBusy:
      message = kDeviceBusyMessage;
      return false;
    case StatusReading::Source::kNoAnswer:
      message = "Lipsa conexiune cu imprimanta fiscala";
      return false;
    case StatusReading::Source::kDevice:
      try {
        probe_status.UpdateFromStatusBytes(reading.status_bytes);
      } catch (const StatusError&) {
        message = "Lipsa conexiune cu imprimanta fiscala";
        return false;
      }
      status = &probe_status;
      from_window = false;
      break;
    case StatusReading::Source::kLockBusy:
      break;
  }
  if (!app_.driver().IsDriverStarted()) {
    message = "Fiscal Driver processing is off";
    return false;
  }
  // A job queued into a scan folder that is gone, or that the scan loop
  // cannot move out of, would never print. Folders merely deleted are made
  // again here as the scan loop would.
  const std::string scan_folder = Settings::Value("ScanFolder");
  if (Trim(scan_folder).empty()) {
    message = "Nu ati ales un folderul de scanat.";
    return false;
  }
  std::string folder_error;
  if (!EnsureScanSubfolders(ScanFolderLayout{scan_folder}, folder_error)) {
    message = "Eroare creare folder: " + folder_error;
    return false;
  }
  if (from_window && !status_known_) {
    message = "Printer status is not known yet";
    return false;
  }
  if (status->Value(status_item::kPrintingAllowed) == 0) {
    message = "Mod lucru NON conexiune PC, puneti casa in conexiune PC";
    return false;
  }
  std::string condition;
  if (CheckPrintingErrors(*status, condition)) {
    message = condition;
    return false;
  }
  // The scan loop refuses every receipt while the day is over 24 hours old
  // (the file would sit in the folder until a Z): say so before queuing one.
  if (status->Value(status_item::kDayOver24Hours) != 0) {
    message = "Depasire 24h de la ultimul Z";
    return false;
  }
  return true;
}

// The device is asked on a worker; the port is saved and the editing ended
// here when its answer comes back. The port is saved once a device answered
// the probe, even when its identity then failed (the operator sees why).
void ConnectionPanel::SaveConnection(std::function<void(bool saved)> then) {
  if (saving_connection_) {
    // The save already running decides; a caller waiting to go on (a driver
    // stopped for Auto Detect) is not left waiting for an answer that never comes.
    if (then) then(false);
    return;
  }
  if (HasControlCharacter(selected_port_)) {
    app_.ShowMessage(kPortNameRefused);
    if (then) then(false);
    return;
  }
  saving_connection_ = true;
  auto check = ConnectionCheck::Create(selected_port_, kConnectionSpeedText, &app_.loop());
  check->SetTerminationHandler([this, then](ConnectionCheck& ended) {
    saving_connection_ = false;
    const bool saved = ConnectionSaved(ended);
    if (then) then(saved);
  });
  check->Start();
}

bool ConnectionPanel::ConnectionSaved(const ConnectionCheck& ended) {
  std::string error = ended.Error();
  if (!ended.DeviceAnswered()) {
    app_.ShowMessage(error);
    return false;
  }
  if (!app_.SaveSetting("SerialComPort", ended.PortName(), &error)) {
    app_.ShowMessage(error);
    return false;
  }
  if (!ended.Identity()) {
    identity_ = DeviceIdentity{};
    SetConnectionPanel(StateFromError(error));
    app_.ShowMessage(error);
    return false;
  }
  RefreshDeviceStatus(ended.StatusBytes());
  ApplyIdentity(*ended.Identity(), /*show_connected=*/false);
  SetConnectionEditing(false);
  return true;
}

void ConnectionPanel::AutoDetect() {
  if (app_.driver().IsDriverStarted()) {
    app_.driver().RequestScanStop(PendingAction::kAutoDetect);
    return;
  }
  if (auto_detect_ && auto_detect_->Shown()) return;
  if (!auto_detect_) auto_detect_ = std::make_unique<TF_Auto_Detect_Serial>(app_.loop());
  auto_detect_->Show([this](bool ok) { OnAutoDetectClosed(ok); });
}

void ConnectionPanel::OnAutoDetectClosed(bool ok) {
  if (ok) {
    std::string port = auto_detect_->FoundPort();
    selected_port_ = port;
    RefreshPorts();
    std::string error;
    if (!app_.SaveSetting("SerialComPort", port, &error)) {
      app_.ShowMessage(error);
      return;
    }
    // The driver stopped for the search starts again once the port is saved.
    SaveConnection([this](bool) { RestartDriverAfterAutoDetect(); });
    return;
  }
  RestartDriverAfterAutoDetect();
}

void ConnectionPanel::RestartDriverAfterAutoDetect() {
  ResidentDriver& driver = app_.driver();
  if (driver.Pending() == PendingAction::kAutoDetect) {
    driver.SetDriverStarted(true);
    driver.SetPending(PendingAction::kNone);
  }
}

void ConnectionPanel::Register(ConsoleRegistry& registry) {
  registry.AddPanel("connection", [this](uint64_t) {
    nlohmann::json status_lines = nlohmann::json::array();
    nlohmann::json status_checked = nlohmann::json::array();
    for (const auto& line : device_status_.ListLines()) {
      status_lines.push_back(line.text);
      status_checked.push_back(line.checked);
    }
    return nlohmann::json{
        {"connection_panel", static_cast<int>(connection_panel_)},
        {"connection_editing", connection_editing_},
        {"saving_connection", saving_connection_},
        {"ports", ports_},
        {"selected_port", selected_port_},
        {"configured_port", Settings::IsComPortSet() ? Settings::Value("SerialComPort") : ""},
        {"device",
         {{"model", identity_.model}, {"serial", identity_.serial}, {"cif", identity_.cif}, {"header", identity_.header}}},
        {"status_lines", status_lines},
        {"status_checked", status_checked},
        {"device_busy", DeviceHeldUp()}};
  });
  registry.AddView("auto_detect", [this](uint64_t) -> nlohmann::json {
    TF_Auto_Detect_Serial* window = ShownAutoDetect();
    if (window == nullptr) return nullptr;
    return window->View();
  });
  registry.AddCommand("edit_connection", [this] { EditConnection(); });
  registry.AddAction("select_port", [this](const ConsoleArgs& args, std::string& error) {
    const std::string port = args.Text("port");
    if (HasControlCharacter(port)) {
      error = kPortNameRefused;
      app_.ShowMessage(error);
      return false;
    }
    SelectPort(port);
    return true;
  });
  registry.AddCommand("refresh_ports", [this] { RefreshPorts(); });
  registry.AddCommand("save_connection", [this] { SaveConnection(); });
  registry.AddCommand("auto_detect", [this] { AutoDetect(); });
  registry.AddCommand("auto_detect_stop_retry", [this] {
    if (TF_Auto_Detect_Serial* window = ShownAutoDetect()) window->PressStopRetry();
  });
  registry.AddCommand("auto_detect_exit", [this] {
    if (TF_Auto_Detect_Serial* window = ShownAutoDetect()) window->PressExit();
  });
}

TF_Auto_Detect_Serial* ConnectionPanel::ShownAutoDetect() {
  return auto_detect_ != nullptr && auto_detect_->Shown() ? auto_detect_.get() : nullptr;
}

}  // namespace tarvo
