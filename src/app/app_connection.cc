// The connection side of the application core: the port list and its
// editing, the periodic status poll, device identification and the
// auto-detect dialog.
#include <algorithm>

#include "app/app.h"
#include "app/cif.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/log.h"
#include "config/settings.h"
#include "device/catalogue.h"
#include "device/command_execution.h"
#include "device/command_thread.h"
#include "device/device_lock.h"
#include "device/port_discovery.h"
#include "device/serial_port.h"
#include "device/serial_port_list.h"

namespace tarvo {

namespace {
// The speed used whenever the connection is tested from the window.
const char* const kConnectionSpeedText = "115200";
}  // namespace

// Stores the state exactly as given; the callers here pass 0 once the device answers, 1 when the
// operator starts editing, and otherwise whatever ConnectionStateFromError makes of an error.
void App::SetConnectionPanel(int state) { connection_panel_ = state; }

void App::RefreshPorts() {
  // The list is rebuilt on each call, so a port that has gone drops out unless it is the selected
  // one, which is added back below.
  ports_ = ListSerialPorts();
  // A configured port that is not present right now stays selectable.
  if (!selected_port_.empty() && std::find(ports_.begin(), ports_.end(), selected_port_) == ports_.end()) {
    ports_.push_back(selected_port_);
  }
}

void App::SelectPort(const std::string& port) { selected_port_ = port; }

void App::SetConnectionEditing(bool on) { connection_editing_ = on; }

void App::EditConnection() {
  // Editing is refused while the driver runs; the editing flag set next also stops StatusPoll
  // until SaveConnection clears it.
  if (driver_started_) return;
  RefreshPorts();
  SetConnectionEditing(true);
  SetConnectionPanel(1);
}

// With a callback, the callback alone handles the outcome, failures included; without one, only a
// failure is reported, and it goes to a message box.
void App::RunDeviceCommand(const std::string& text, std::function<void(Thread_Command_Execution&)> callback) {
  auto thread = Thread_Command_Execution::Create(text, &loop_);
  thread->SetTerminationHandler([this, callback](Thread_Command_Execution& ended) {
    if (callback) {
      callback(ended);
    } else if (!ended.Success()) {
      ShowMessage(ended.Error());
    }
  });
  thread->Start();
}

void App::StatusPoll() {
  // poll_busy_ is set before the command starts and cleared on every path of the callback, so at
  // most one poll is in flight at a time.
  if (driver_started_ || connection_editing_ || poll_busy_ || exit_requested_) return;
  poll_busy_ = true;
  RunDeviceCommand("90,0", [this](Thread_Command_Execution& ended) {
    // A failed status command becomes the panel state; a success marks the panel connected before
    // the device is identified.
    if (!ended.Success()) {
      poll_busy_ = false;
      SetConnectionPanel(ConnectionStateFromError(ended.Error()));
      return;
    }
    SetConnectionPanel(0);
    // Never wait for the device: a print in progress keeps it.
    if (TryEnterCritical(TheDeviceLock(), "TimerConexiune")) {
      std::string error;
      // With show_connected, a device that is already identified only has its panel refreshed, and
      // its header is not read again.
      IdentifyDevice(error, /*show_connected=*/true);
      ExitCritical(TheDeviceLock(), "TimerConexiune");
    }
    poll_busy_ = false;
  });
  DebugTrace("Intrat Connection Get Status");
}

void App::RefreshDeviceStatus(const std::string& status_bytes) {
  try {
    // status_known_ is set only when the bytes parse; a StatusError leaves it as it was and is
    // shown to the operator.
    device_status_.UpdateFromStatusBytes(status_bytes);
    status_known_ = true;
  } catch (const StatusError& e) {
    ShowMessage(e.what());
  }
}

bool App::IdentifyDevice(std::string& error, bool show_connected) {
  // Diagnostics fills device_status_ and returns empty on failure. The identity is then reset, and
  // the error becomes the panel state.
  auto diagnostic = Diagnostics(false, &device_status_, error);
  if (!diagnostic) {
    identity_ = DeviceIdentity{};
    SetConnectionPanel(ConnectionStateFromError(error));
    return false;
  }
  status_known_ = true;
  identity_.model = diagnostic->FirmwareRev;
  identity_.serial = diagnostic->SerialNumber.empty() ? "-" : diagnostic->SerialNumber;
  // The serial falls back to "-" when blank, and it is saved only when it differs from the stored
  // value, so repeated polls do not rewrite the setting.
  if (Settings::Find("LastSerialNumberRead")->GetValue() != identity_.serial) {
    SaveSetting("LastSerialNumberRead", identity_.serial);
  }
  if (show_connected && device_identified_) {
    SetConnectionPanel(0);
  } else {
    // This header read is what sets device_identified_, so until it succeeds every identification
    // reads the header again.
    ReadDeviceHeader();
  }
  return true;
}

void App::IdentifyDeviceOnce(const std::string& serial_number) {
  // The diagnostics are skipped only when identification finished for this same serial number.
  if (device_identified_ && serial_number == identity_.serial) return;
  std::string error;
  IdentifyDevice(error);
}

void App::ReadDeviceHeader() {
  auto thread = Thread_Command_Execution::Create("", &loop_);
  // Five reads, 149,R40 through 149,R44, run on one thread that starts with empty command text.
  for (int line = 40; line <= 44; ++line) thread->AddCommandText("149,R" + std::to_string(line));
  thread->SetTerminationHandler([this](Thread_Command_Execution& ended) {
    // The CIF is reset to "-" first, so a failed read or a header with no valid CIF leaves "-".
    // The first header line that validates in upper case supplies the digits. A failed read keeps
    // the old header and device_identified_ unchanged.
    identity_.cif = "-";
    if (ended.Success()) {
      identity_.header.clear();
      for (const auto& result : ended.Results()) identity_.header.push_back(Trim(result.ValueOf("Text")));
      for (const auto& line : identity_.header) {
        std::string digits;
        if (IsValidCif(ToUpperAscii(line), &digits)) {
          identity_.cif = digits;
          break;
        }
      }
      device_identified_ = true;
    }
    SetConnectionPanel(0);
  });
  thread->Start();
}

bool App::ThePrinterIsAvailableNoUI(std::string& message) {
  message.clear();
  FiscalPrinterStatus probe_status;
  const FiscalPrinterStatus* status = &device_status_;
  bool from_window = true;
  // When the lock is free, the device is asked directly into a local status. When another holder
  // has the lock, the window's stored status is used instead, and it must already be known. The
  // checks run in order and the first one to fail supplies the message.
  if (TryEnterCritical(TheDeviceLock(), "ThePrinterIsAvailableNoUI")) {
    std::string error;
    bool answered = Diagnostics(false, &probe_status, error).has_value();
    ExitCritical(TheDeviceLock(), "ThePrinterIsAvailableNoUI");
    if (!answered) {
      message = "Lipsa conexiune cu imprimanta fiscala";
      return false;
    }
    status = &probe_status;
    from_window = false;
  }
  if (!driver_started_) {
    message = "Fiscal Driver processing is off";
    return false;
  }
  if (from_window && !status_known_) {
    message = "Printer status is not known yet";
    return false;
  }
  if (status->Value(26) == 0) {  // "Printarea permisa"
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
  if (status->Value(12) != 0) {
    message = "Depasire 24h de la ultimul Z";
    return false;
  }
  return true;
}

bool App::SaveConnection(std::string& error) {
  Device_Information_Structure info;
  // The selected port is probed at the fixed speed before it is saved, so a port that does not
  // answer is never stored; editing ends only after identification also succeeds.
  if (!DeviceProbe(selected_port_, kConnectionSpeedText, nullptr, info, error)) {
    ShowMessage(error);
    return false;
  }
  if (!SaveSetting("SerialComPort", selected_port_, &error)) {
    ShowMessage(error);
    return false;
  }
  if (!IdentifyDevice(error)) {
    ShowMessage(error);
    return false;
  }
  SetConnectionEditing(false);
  return true;
}

void App::AutoDetect() {
  if (driver_started_) {
    // While the driver runs, the scan stop is requested with auto-detect pending, and
    // OnAutoDetectClosed starts the driver again afterwards.
    RequestScanStop(PendingAction::kAutoDetect);
    return;
  }
  if (auto_detect_ && auto_detect_->Shown()) return;
  // The dialog is created once and reused; a request while it is shown is ignored.
  if (!auto_detect_) auto_detect_ = std::make_unique<TF_Auto_Detect_Serial>(loop_);
  auto_detect_->Show([this](bool ok) { OnAutoDetectClosed(ok); });
}

void App::OnAutoDetectClosed(bool ok) {
  if (ok) {
    std::string port = auto_detect_->FoundPort();
    selected_port_ = port;
    RefreshPorts();
    std::string error;
    if (!SaveSetting("SerialComPort", port, &error)) {
      ShowMessage(error);
      return;
    }
    if (SaveConnection(error)) IdentifyDevice(error);
  }
  // The driver is restarted only when AutoDetect itself stopped it, whether or not a port was
  // found.
  if (pending_action_ == PendingAction::kAutoDetect) {
    SetDriverStarted(true);
    pending_action_ = PendingAction::kNone;
  }
}

}  // namespace tarvo
