#include "app/device_presence.h"

#include <chrono>

#include "app/app.h"
#include "app/cif.h"
#include "app/resident_driver.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/log.h"
#include "config/settings.h"
#include "device/command_builder.h"
#include "device/command_thread.h"
#include "device/serial_port.h"
#include "receipt/scan_folder.h"

namespace tarvo {

namespace {

constexpr std::chrono::milliseconds kStatusPollInterval{3000};
// A device that keeps answering SYN holds whoever talks to it; a receipt
// queued now would only wait behind it.
const char* const kDeviceBusyMessage = "Imprimanta fiscala este ocupata";

ConnectionState StateOf(StatusCode failure) { return static_cast<ConnectionState>(ConnectionStateOf(failure)); }

// What the device says of itself is shown and saved as receipt texts are
// sent: no control characters, a line break read as a blank.
std::string DeviceText(const std::string& text) { return Trim(DeviceSafeText(text)); }

}  // namespace

DevicePresence::DevicePresence(App& app) : app_(app) {}

DevicePresence::~DevicePresence() = default;

void DevicePresence::Start() {
  SetConnectionEditing(true);
  device_identified_ = false;
  SetState(ConnectionState::kNotConfigured);
  status_timer_ = app_.loop().AddTimer(kStatusPollInterval, [this] { StatusPoll(); });
}

void DevicePresence::Stop() {
  if (status_timer_ >= 0) app_.loop().EnableTimer(status_timer_, false);
  probe_.Stop();
}

void DevicePresence::StatusPoll() {
  if (app_.driver().IsDriverStarted() || connection_editing_ || poll_busy_ || app_.ExitPending()) return;
  poll_busy_ = true;
  app_.RunDeviceCommand("90,0", [this](Thread_Command_Execution& ended) {
    if (!ended.Success()) {
      poll_busy_ = false;
      SetState(StateOf(ended.Failure()));
      return;
    }
    SetState(ConnectionState::kConnected);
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

void DevicePresence::RefreshDeviceStatus(const std::string& status_bytes) {
  try {
    device_status_.UpdateFromStatusBytes(status_bytes);
    status_known_ = true;
    probe_.NoteRecentStatus();
  } catch (const StatusError& e) {
    app_.ShowMessage(e.what());
  }
}

void DevicePresence::OnIdentified(const StatusReading& reading, bool show_connected) {
  if (reading.source == StatusReading::Source::kNoAnswer) {
    identity_ = DeviceIdentity{};
    SetState(StateOf(reading.failure));
    return;
  }
  // A busy lock or device: the identity waits for the next poll.
  if (reading.source != StatusReading::Source::kDevice) return;
  RefreshDeviceStatus(reading.status_bytes);
  ApplyIdentity(reading.diagnostic, show_connected);
}

void DevicePresence::IdentifyDeviceInBackground() {
  MainLoop* loop = &app_.loop();
  probe_.ReadThen([this, loop](const StatusReading& reading) {
    loop->PostToMain([this, reading] { OnIdentified(reading, /*show_connected=*/false); });
  });
}

bool DevicePresence::NeedsIdentity(const std::string& serial_number) const {
  return !(device_identified_ && DeviceText(serial_number) == identity_.serial);
}

void DevicePresence::TakeIdentity(const std::optional<Diagnostic_Structure>& diagnostic,
                                  const std::string& status_bytes, StatusCode failure) {
  if (!diagnostic) {
    identity_ = DeviceIdentity{};
    SetState(StateOf(failure));
    return;
  }
  RefreshDeviceStatus(status_bytes);
  ApplyIdentity(*diagnostic, /*show_connected=*/false);
}

void DevicePresence::ApplyIdentity(const Diagnostic_Structure& diagnostic, bool show_connected) {
  status_known_ = true;
  identity_.model = DeviceText(diagnostic.FirmwareRev);
  const std::string serial = DeviceText(diagnostic.SerialNumber);
  identity_.serial = serial.empty() ? "-" : serial;
  if (Settings::Find("LastSerialNumberRead")->GetValue() != identity_.serial) {
    app_.SaveSetting("LastSerialNumberRead", identity_.serial);
  }
  if (show_connected && device_identified_) {
    SetState(ConnectionState::kConnected);
  } else {
    ReadDeviceHeader();
  }
}

void DevicePresence::ReadDeviceHeader() {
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
    SetState(ConnectionState::kConnected);
  });
  thread->Start();
}

tarvo::Status DevicePresence::ThePrinterIsAvailableNoUI() {
  const StatusReading reading = probe_.Read();
  tarvo::Status readiness;
  if (!app_.loop().TryRunOnMain([&] { readiness = JudgeReadiness(reading); })) {
    return tarvo::Status(StatusCode::kNotReady, "Health check failed: the program is shutting down");
  }
  return readiness;
}

tarvo::Status DevicePresence::JudgeReadiness(const StatusReading& reading) {
  using tarvo::Status;
  FiscalPrinterStatus probe_status;
  const FiscalPrinterStatus* status = &device_status_;
  bool from_poll = true;
  switch (reading.source) {
    case StatusReading::Source::kDeviceBusy:
      return Status(StatusCode::kNotReady, kDeviceBusyMessage);
    case StatusReading::Source::kNoAnswer:
      return Status(StatusCode::kNotConnected, "Lipsa conexiune cu imprimanta fiscala");
    case StatusReading::Source::kDevice:
      try {
        probe_status.UpdateFromStatusBytes(reading.status_bytes);
      } catch (const StatusError&) {
        return Status(StatusCode::kNotConnected, "Lipsa conexiune cu imprimanta fiscala");
      }
      status = &probe_status;
      from_poll = false;
      break;
    case StatusReading::Source::kLockBusy:
      break;
  }
  if (!app_.driver().IsDriverStarted()) return Status(StatusCode::kNotReady, "Fiscal Driver processing is off");
  // A job queued into a scan folder that is gone, or that the scan loop
  // cannot move out of, would never print. Folders merely deleted are made
  // again here as the scan loop would.
  const std::string scan_folder = Settings::Value("ScanFolder");
  if (Trim(scan_folder).empty()) return Status(StatusCode::kNotReady, "Nu ati ales un folderul de scanat.");
  std::string folder_error;
  if (!EnsureScanSubfolders(ScanFolderLayout{scan_folder}, folder_error)) {
    return Status(StatusCode::kNotReady, "Eroare creare folder: " + folder_error);
  }
  if (from_poll && !status_known_) return Status(StatusCode::kNotReady, "Printer status is not known yet");
  if (status->Value(status_item::kPrintingAllowed) == 0) {
    return Status(StatusCode::kDeviceCondition, "Mod lucru NON conexiune PC, puneti casa in conexiune PC",
                  kRetryOnce);
  }
  std::string condition;
  int severity = 0;
  // A due Z (status item 10) is a condition like the others: the device
  // itself asks for the Z, and the print service does not let reports past it.
  if (CheckPrintingErrors(*status, severity, condition)) return Status(StatusCode::kDeviceCondition, condition, severity);
  // The scan loop refuses every receipt while the day is over 24 hours old
  // (the file would sit in the folder until a Z): say so before queuing one.
  if (status->Value(status_item::kDayOver24Hours) != 0) {
    return Status(StatusCode::kZReportDue, "Depasire 24h de la ultimul Z");
  }
  return Status();
}

}  // namespace tarvo
