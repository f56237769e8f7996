// The settings the operator changes on the console, each saved at once, and
// the maintenance action of the window.
#include <cstdio>
#include <filesystem>

#include "app/app.h"
#include "app/autostart.h"
#include "app/cif.h"
#include "common/home.h"
#include "common/text.h"
#include "config/settings.h"
#include "device/command_thread.h"
#include "common/main_loop.h"

namespace tarvo {

namespace {

enum class ValueKind { kFlag, kText, kUpperText };

struct WindowSetting {
  const char* key;
  ValueKind kind;
};

// The keys the window shows; nothing else may be written from the console.
constexpr WindowSetting kWindowSettings[] = {
    {"DivideValuesBy100", ValueKind::kFlag},
    {"ExtensiiBon", ValueKind::kText},
    {"AutoCorrectTotal", ValueKind::kFlag},
    {"PermiteCifManual", ValueKind::kFlag},
    {"AutomaticOldCUIWithInvoice", ValueKind::kFlag},
    {"AutomaticOldCUITextToFind", ValueKind::kUpperText},
    {"EMailSubject", ValueKind::kText},
    {"DefaultUnit", ValueKind::kText},
    {"DrawerType", ValueKind::kFlag},
    {"DrawerPort", ValueKind::kText},
};

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

}  // namespace

bool App::SetWindowSetting(const std::string& key, const std::string& value, std::string& error) {
  const WindowSetting* found = nullptr;
  for (const auto& setting : kWindowSettings) {
    if (key == setting.key) found = &setting;
  }
  if (found == nullptr) {
    error = "Setare necunoscuta: " + key;
    return false;
  }
  std::string stored = value;
  if (found->kind == ValueKind::kFlag) {
    if (value != "0" && value != "1") {
      error = "Valoare incorecta pentru " + key;
      return false;
    }
  } else if (HasLineBreak(value)) {
    // One line per key in settings.ini: a line break would write another key.
    error = "Valoare incorecta pentru " + key;
    return false;
  } else if (found->kind == ValueKind::kUpperText) {
    stored = ToUpperUtf8(value);
  }
  if (!SaveSetting(found->key, stored, &error)) {
    ShowMessage(error);
    return false;
  }
  if (key == "PermiteCifManual" && stored == "0") pending_cif_.clear();
  return true;
}

bool App::SetPrintQr(bool on, std::string& error) {
  if (!SaveSetting("PrintQr", on ? "1" : "0", &error)) {
    ShowMessage(error);
    return false;
  }
  return true;
}

bool App::SetAutoStartEntry(bool on, std::string& error) {
  if (!SetAutoStart(on, ExecutableFolder() / "tarvo", home_, error)) {
    ShowMessage(error);
    return false;
  }
  autostart_registered_ = on;
  return true;
}



bool App::SetPendingCif(const std::string& cif, std::string& error) {
  if (!cif.empty() && !IsValidCif(cif)) {
    error = "CIF invalid: " + cif;
    return false;
  }
  pending_cif_ = cif;
  return true;
}

void App::ClearDeviceArticles() {
  if (maintenance_busy_) return;
  maintenance_busy_ = true;
  if (driver_started_) RequestScanStop(PendingAction::kNone);
  auto thread = Thread_Command_Execution::Create("69,1N", &loop_);
  thread->AddCommandText("107,DA");
  thread->SetTerminationHandler([this](Thread_Command_Execution& ended) {
    if (!ended.Success()) {
      // Maintenance stays marked busy: the operator sees the failure and
      // the automatic export keeps away until the program restarts.
      ShowMessage(ended.Error());
      return;
    }
    std::error_code ec;
    std::filesystem::remove(ProgramHome() / "z_operation", ec);
    maintenance_busy_ = false;
    if (stopping_) {
      pending_action_ = PendingAction::kRestart;
    } else {
      SetDriverStarted(true);
    }
  });
  thread->Start();
}

}  // namespace tarvo
