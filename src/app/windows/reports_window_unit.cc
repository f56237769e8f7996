/*
 * Puts the reports window on the console: a JSON view of its state while it is shown, a command
 * that makes it on first use and shows it, and one action for each of its buttons. Every button
 * action passes through one wrapper that refuses with an error while the window is missing or
 * hidden, then hands the call to a TFormaRapoarte method whose false answer and error become the
 * action's answer. Once made, the window stays in window_ after it is closed, so a later
 * "reports_open" shows the same object again.
 */
#include "app/windows/reports_window_unit.h"

#include <utility>

#include "app/app.h"
#include "http/console_registry.h"

namespace tarvo {

// Gives ReportsView a to_json over the listed fields, so the result of window_->View() converts
// into the json the "reports" view returns, with these names as its keys.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ReportsView, shown, busy, stop_visible, page, from, to, z_first, z_last, type_data,
                                   type_z, lines_data, lines_z)

namespace {

// Maps a console button name to its report by a linear scan of five names, e.g. "z_plu" gives
// kZPlu; any other name returns false and leaves button untouched.
bool StandardReportNamed(const std::string& name, StandardReport& button) {
  static const std::pair<const char*, StandardReport> kButtons[] = {
      {"x_plu", StandardReport::kXPlu},
      {"x_departments", StandardReport::kXDepartments},
      {"x_operators", StandardReport::kXOperators},
      {"z_plu", StandardReport::kZPlu},
      {"z_operators", StandardReport::kZOperators},
  };
  for (const auto& [text, value] : kButtons) {
    if (name == text) {
      button = value;
      return true;
    }
  }
  return false;
}

// "reports_set": any of the dates, the Z range and the two report types.
bool SetReportsFields(TFormaRapoarte& window, const ConsoleArgs& args, std::string& error) {
  if (args.Has("from") && !window.SetFromDate(args.String("from"), error)) return false;
  if (args.Has("to") && !window.SetToDate(args.String("to"), error)) return false;
  double number = 0;
  for (const char* name : {"z_first", "z_last", "type_data", "type_z"}) {
    if (!args.Has(name)) continue;
    if (!args.Number(name, number)) {
      error = std::string("Valoare invalida pentru ") + name;
      return false;
    }
    const std::string field = name;
    // The two report types go through as int, with the fraction dropped. type_data sets the "data"
    // type and type_z sets the "dupanrz" type.
    bool ok = field == "z_first"     ? window.SetZFirst(number, error)
              : field == "z_last"    ? window.SetZLast(number, error)
              : field == "type_data" ? window.SetReportType("data", static_cast<int>(number), error)
                                     : window.SetReportType("dupanrz", static_cast<int>(number), error);
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ReportsWindowUnit::ReportsWindowUnit(App& app) : app_(app) {}

ReportsWindowUnit::~ReportsWindowUnit() = default;

// The window gets the core's loop and message boxes only on first use; every call shows it,
// whether it was just made or not.
void ReportsWindowUnit::Open() {
  if (!window_) window_ = std::make_unique<TFormaRapoarte>(app_.loop(), app_.MessageBoxes());
  window_->Show();
}

void ReportsWindowUnit::Register(ConsoleRegistry& registry) {
  // JSON null while there is no window or it is hidden, so a closed window sends no state.
  registry.AddView("reports", [this](uint64_t) -> nlohmann::json {
    if (window_ == nullptr || !window_->Shown()) return nullptr;
    return window_->View();
  });
  registry.AddCommand("reports_open", [this] { Open(); });
  // The window's own buttons, refused while it is not shown.
  using WindowAction = std::function<bool(TFormaRapoarte&, const ConsoleArgs&, std::string&)>;
  // Captures registry by reference, which is used only while Register runs. Each button is wrapped
  // in the same shown-check before its action sees the window.
  auto on_window = [this, &registry](const char* name, WindowAction action) {
    registry.AddAction(name, [this, action](const ConsoleArgs& args, std::string& error) {
      if (window_ == nullptr || !window_->Shown()) {
        error = "Fereastra de rapoarte nu este deschisa";
        return false;
      }
      return action(*window_, args, error);
    });
  };
  // PressExit answers false while a report is still running; the console then gets a reason
  // instead of a silent refusal.
  on_window("reports_close", [](TFormaRapoarte& window, const ConsoleArgs&, std::string& error) {
    if (window.PressExit()) return true;
    error = "Asteptati terminarea raportului";
    return false;
  });
  on_window("reports_page", [](TFormaRapoarte& window, const ConsoleArgs& args, std::string& error) {
    return window.SelectPage(args.String("page"), error);
  });
  // SetReportsFields already has the WindowAction signature, so it is passed as it is.
  on_window("reports_set", SetReportsFields);
  on_window("reports_standard", [](TFormaRapoarte& window, const ConsoleArgs& args, std::string& error) {
    // button is read only after StandardReportNamed returned true and so has set it.
    StandardReport button;
    if (!StandardReportNamed(args.String("button"), button)) {
      error = "Raport necunoscut: " + args.String("button");
      return false;
    }
    return window.PressStandard(button, error);
  });
  on_window("reports_print", [](TFormaRapoarte& window, const ConsoleArgs&, std::string& error) {
    return window.PressPrint(error);
  });
  on_window("reports_display", [](TFormaRapoarte& window, const ConsoleArgs&, std::string& error) {
    return window.PressDisplay(error);
  });
  // Stop always answers success, whatever PressStop did.
  on_window("reports_stop", [](TFormaRapoarte& window, const ConsoleArgs&, std::string&) {
    window.PressStop();
    return true;
  });
}

}  // namespace tarvo
