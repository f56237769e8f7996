/*
 * Runs the console's settings tabs. One panel reports the keys marked by
 * Settings::ConsoleSettings, the autostart entry and the maintenance state. Actions change one
 * key, the QR flag or the autostart entry. A value from the page must pass CheckConsoleValue for
 * its field kind before App::SaveSetting writes it, and a failed save is both shown in a message
 * box and returned as the action's error. ClearDeviceArticles runs device commands on a command
 * thread and finishes in its termination handler, with maintenance_busy_ keeping a second run out
 * meanwhile. Start must run first, because autostart_registered_ is read only there.
 */
#include "app/windows/settings_tabs.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/autostart.h"
#include "app/pending_cif.h"
#include "app/resident_driver.h"
#include "common/home.h"
#include "common/text.h"
#include "config/setting_readers.h"
#include "device/command_thread.h"
#include "http/console_registry.h"

namespace tarvo {

namespace {

// A lone CR counts as a line break just as LF does.
bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// Only keys in the console table are found; null makes SetWindowSetting refuse the key, so the
// page cannot reach any other setting.
const ConsoleSetting* FindConsoleSetting(const std::string& key) {
  for (const auto& setting : Settings::ConsoleSettings()) {
    if (key == setting.key) return &setting;
  }
  return nullptr;
}

}  // namespace

// Each key is read fresh from the settings. Flags become booleans through FlagIsOn, a set secret
// becomes kSecretMask, an unset secret becomes "", and all other kinds are sent as their raw text.
nlohmann::json ConsoleSettingsView(const std::vector<ConsoleSetting>& keys) {
  nlohmann::json view = nlohmann::json::object();
  for (const auto& setting : keys) {
    std::string value = Settings::Value(setting.key);
    switch (setting.field) {
      case ConsoleField::kFlag: view[setting.key] = FlagIsOn(value); break;
      case ConsoleField::kSecret: view[setting.key] = value.empty() ? "" : kSecretMask; break;
      default: view[setting.key] = value; break;
    }
  }
  return view;
}

SettingsTabs::SettingsTabs(App& app) : app_(app) {}

void SettingsTabs::Start() { autostart_registered_ = AutoStartRegistered(); }

// stored starts as the raw value, so every kStore except kUpperText keeps exactly what came,
// spaces included: " 25 " is trimmed only to be checked and is stored as " 25 ". Flags and numbers
// return before the line-break check; text, upper text and secrets reach it.
ConsoleValue CheckConsoleValue(const ConsoleSetting& setting, const std::string& value, std::string& stored) {
  stored = value;
  int number = 0;
  switch (setting.field) {
    case ConsoleField::kHidden:
      return ConsoleValue::kRefused;
    case ConsoleField::kFlag:
      return value == "0" || value == "1" ? ConsoleValue::kStore : ConsoleValue::kRefused;
    case ConsoleField::kNumber:
      return ParseInt32(Trim(value), number) ? ConsoleValue::kStore : ConsoleValue::kRefused;
    case ConsoleField::kText:
      break;
    case ConsoleField::kUpperText:
      stored = ToUpperUtf8(value);
      break;
    case ConsoleField::kSecret:
      // The mask test comes before the line-break test, so the mask itself is never saved as a
      // password.
      if (value == kSecretMask) return ConsoleValue::kKeep;  // the page sent back what it was shown
      break;
  }
  return HasLineBreak(value) ? ConsoleValue::kRefused : ConsoleValue::kStore;
}

bool SettingsTabs::SetWindowSetting(const std::string& key, const std::string& value, std::string& error) {
  const ConsoleSetting* found = FindConsoleSetting(key);
  if (found == nullptr) {
    error = "Setare necunoscuta: " + key;
    return false;
  }
  std::string stored;
  switch (CheckConsoleValue(*found, value, stored)) {
    case ConsoleValue::kRefused:
      error = "Valoare incorecta pentru " + key;
      return false;
    // The secret sent back unchanged writes nothing and still answers success.
    case ConsoleValue::kKeep:
      return true;
    case ConsoleValue::kStore:
      break;
  }
  // Saves under the table's key, which equals key because FindConsoleSetting matches it exactly.
  if (!app_.SaveSetting(found->key, stored, &error)) {
    app_.ShowMessage(error);
    return false;
  }
  // Runs only after a successful save: switching manual CIF off drops any CIF already waiting.
  if (key == "PermiteCifManual" && stored == "0") app_.cif().SetPendingCif("");
  return true;
}

bool SettingsTabs::SetPrintQr(bool on, std::string& error) {
  if (!app_.SaveSetting("PrintQr", on ? "1" : "0", &error)) {
    app_.ShowMessage(error);
    return false;
  }
  return true;
}

// Registers ExecutableFolder()/"tarvo" with the program home. autostart_registered_ changes only
// when SetAutoStart succeeds, so the panel keeps showing the old state after a failure.
bool SettingsTabs::SetAutoStartEntry(bool on, std::string& error) {
  if (!SetAutoStart(on, ExecutableFolder() / "tarvo", app_.Home(), error)) {
    app_.ShowMessage(error);
    return false;
  }
  autostart_registered_ = on;
  return true;
}

// maintenance_busy_ is both the guard against a second press and the "maintenance_busy" shown on
// the panel. A started driver is asked to stop scanning with no pending action before the commands
// are queued, "69,1N" first and then "107,DA", on one command thread.
void SettingsTabs::ClearDeviceArticles() {
  if (maintenance_busy_) return;
  maintenance_busy_ = true;
  ResidentDriver& driver = app_.driver();
  if (driver.IsDriverStarted()) driver.RequestScanStop(PendingAction::kNone);
  auto thread = app_.NewDeviceCommand("69,1N");
  thread->AddCommandText("107,DA");
  // On success the z_operation file is removed, ignoring any error through the error_code
  // overload, and the driver comes back. If the driver is still stopping, a restart is left
  // pending; otherwise it is marked started at once.
  thread->SetTerminationHandler([this](Thread_Command_Execution& ended) {
    if (!ended.Success()) {
      // Maintenance stays marked busy: the operator sees the failure and
      // the automatic export keeps away until the program restarts.
      app_.ShowMessage(ended.Error());
      return;
    }
    std::error_code ec;
    std::filesystem::remove(ProgramHome() / "z_operation", ec);
    maintenance_busy_ = false;
    ResidentDriver& driver = app_.driver();
    if (driver.Stopping()) {
      driver.SetPending(PendingAction::kRestart);
    } else {
      driver.SetDriverStarted(true);
    }
  });
  // The thread starts only after its handler is set, so an early end still reaches the handler.
  thread->Start();
}

void SettingsTabs::Register(ConsoleRegistry& registry) {
  // Built again on each request, so a key saved from anywhere shows on the next refresh.
  registry.AddPanel("settings", [this](uint64_t) {
    nlohmann::json settings = ConsoleSettingsView(Settings::ConsoleSettings());
    settings["AutoStart"] = autostart_registered_;
    return nlohmann::json{{"settings", settings}, {"maintenance_busy", maintenance_busy_}};
  });
  registry.AddAction("set_setting", [this](const ConsoleArgs& args, std::string& error) {
    return SetWindowSetting(args.Text("key"), args.Text("value"), error);
  });
  registry.AddAction("set_autostart", [this](const ConsoleArgs& args, std::string& error) {
    // Any "on" other than "1", a missing one included, turns the entry off.
    return SetAutoStartEntry(args.Text("on") == "1", error);
  });
  registry.AddAction("set_print_qr", [this](const ConsoleArgs& args, std::string& error) {
    return SetPrintQr(args.Text("on") == "1", error);
  });
  registry.AddCommand("clear_articles", [this] { ClearDeviceArticles(); });
}

}  // namespace tarvo
