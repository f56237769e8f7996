#include "app/windows/connection_panel.h"

#include <algorithm>

#include "app/app.h"
#include "app/connection_check.h"
#include "app/device_presence.h"
#include "app/resident_driver.h"
#include "app/windows/auto_detect_window.h"
#include "common/text.h"
#include "config/settings.h"
#include "device/device_busy.h"
#include "device/serial_port_list.h"
#include "http/console_registry.h"

namespace tarvo {

namespace {

// The speed used whenever the connection is tested from the window.
const char* const kConnectionSpeedText = "115200";

// A port name is a device path on one line; one holding a line break would
// be saved as more than the port (the store refuses it too, silently to the
// operator).
const char* const kPortNameRefused =
    "Numele portului contine caractere de control (de exemplu un sfarsit de linie) si nu poate fi folosit.";

}  // namespace

ConnectionPanel::ConnectionPanel(App& app) : app_(app), presence_(app.presence()) {}

ConnectionPanel::~ConnectionPanel() = default;

void ConnectionPanel::Start() {
  RefreshPorts();
  selected_port_ = Settings::IsComPortSet() ? Settings::Value("SerialComPort") : "";
}

void ConnectionPanel::Stop() { auto_detect_.reset(); }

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
  presence_.SetConnectionEditing(true);
  presence_.SetState(ConnectionState::kNotConfigured);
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
  presence_.TakeIdentity(ended.Identity(), ended.StatusBytes(), ended.Failure());
  if (!ended.Identity()) {
    app_.ShowMessage(error);
    return false;
  }
  presence_.SetConnectionEditing(false);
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
    const DeviceIdentity& identity = presence_.Identity();
    for (const auto& line : presence_.DeviceStatus().ListLines()) {
      status_lines.push_back(line.text);
      status_checked.push_back(line.checked);
    }
    return nlohmann::json{
        {"connection_panel", static_cast<int>(presence_.State())},
        {"connection_editing", presence_.ConnectionEditing()},
        {"saving_connection", saving_connection_},
        {"ports", ports_},
        {"selected_port", selected_port_},
        {"configured_port", Settings::IsComPortSet() ? Settings::Value("SerialComPort") : ""},
        {"device",
         {{"model", identity.model}, {"serial", identity.serial}, {"cif", identity.cif}, {"header", identity.header}}},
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
