/*
 * Puts the XML export window on the console. The window is made on first use with a host whose
 * callbacks send messages to the core, errors to the log, and a successful manual export to an
 * optional final-window callback. Opening is refused with a message while the automatic monthly
 * export runs. Register publishes the window's JSON view and wraps each window action so that it
 * fails with an error text unless the window exists and is shown.
 */
#include "app/windows/export_window_unit.h"

#include "app/app.h"
#include "app/monthly_export.h"
#include "common/today.h"
#include "config/log.h"
#include "http/console_registry.h"

namespace tarvo {

// Lets the view struct convert to JSON field by field, as the export_xml view returns it.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ExportView, shown, running, mode_enabled, page, month, year, from, to,
                                   z_first, z_last, progress, making_pdf, choosing_folder, folder_title, folder_default,
                                   folder_choices)

namespace {

const char* const kAutomaticRunningText =
    "Exportul automat XML al lunii trecute este in curs. Deschideti Export XML dupa ce se termina.";

// "export_set": the spins, the date pickers and the Z edits.
bool SetExportFields(TFormaExportXML& window, const ConsoleArgs& args, std::string& error) {
  // Each present field is applied in turn and the first failure stops, so fields set before it
  // stay set; absent fields are left untouched.
  double number = 0;
  if (args.Has("year")) {
    // The cast truncates, so a year of 2024.7 becomes 2024; a non-number, or a refusal that leaves
    // error empty, gets the default message below.
    if (!args.Number("year", number) || !window.SetYear(static_cast<int>(number), error)) {
      if (error.empty()) error = "An invalid";
      return false;
    }
  }
  if (args.Has("month")) {
    if (!args.Number("month", number) || !window.SetMonth(static_cast<int>(number), error)) {
      if (error.empty()) error = "Luna invalida";
      return false;
    }
  }
  // Dates and Z numbers rely on their setters to fill the error text when they refuse.
  if (args.Has("from") && !window.SetFromDate(args.String("from"), error)) return false;
  if (args.Has("to") && !window.SetToDate(args.String("to"), error)) return false;
  if (args.Has("z_first") && !window.SetZFirst(args.Text("z_first"), error)) return false;
  if (args.Has("z_last") && !window.SetZLast(args.Text("z_last"), error)) return false;
  return true;
}

}  // namespace

ExportWindowUnit::ExportWindowUnit(App& app) : app_(app) {}

ExportWindowUnit::~ExportWindowUnit() = default;

// Returns the single window, making it on the first call only; later calls reuse it, so the host
// below is built once.
TFormaExportXML& ExportWindowUnit::Made() {
  if (window_) return *window_;
  ExportWindowHost host;
  host.information = [this](const std::string& title, const std::string& text) {
    app_.ShowMessage(text, title, NotificationKind::kInformation);
  };
  host.error = [this](const std::string& title, const std::string& text) {
    app_.ShowMessage(text, title, NotificationKind::kError);
  };
  host.log_error = [](const std::string& text) { LogError(text); };
  // Reads final_window_ when the export succeeds, not when the window is made, so SetFinalWindow
  // may be called before or after the window exists.
  host.final_window = [this](const std::string& folder, const std::string& name) {
    if (final_window_) final_window_(folder, name);
  };
  // The window gets the main loop, the program's home folder as text, and ProgramToday as its
  // source of the current date.
  window_ = std::make_unique<TFormaExportXML>(app_.loop(), std::move(host), app_.Home().string(), ProgramToday);
  return *window_;
}

// From the start of an automatic export until its mail is complete, the
// PDF and ZIP made after the export itself included.
bool ExportWindowUnit::AutomaticRunning() const { return app_.monthly_export().Running(); }

// False before the window has ever been made.
bool ExportWindowUnit::InUse() const { return window_ && (window_->Shown() || window_->Running()); }

void ExportWindowUnit::Open() {
  if (AutomaticRunning()) {
    app_.ShowMessage(kAutomaticRunningText);
    return;
  }
  TFormaExportXML& window = Made();
  // A window still exporting is left as it is instead of being shown again.
  if (window.Running()) return;
  window.Show();
}

void ExportWindowUnit::Register(ConsoleRegistry& registry) {
  registry.AddView("export_xml", [this](uint64_t) -> nlohmann::json {
    // A null view while the window is unmade or hidden, so the page draws no export window.
    if (window_ == nullptr || !window_->Shown()) return nullptr;
    return window_->View();
  });
  registry.AddCommand("export_open", [this] { Open(); });
  using WindowAction = std::function<bool(TFormaExportXML&, const ConsoleArgs&, std::string&)>;
  // Wraps an action with the shown-window check; action is captured by value because the wrapper
  // outlives this call, while registry is used only during Register.
  auto on_window = [this, &registry](const char* name, WindowAction action) {
    registry.AddAction(name, [this, action](const ConsoleArgs& args, std::string& error) {
      if (window_ == nullptr || !window_->Shown()) {
        error = "Fereastra Export XML nu este deschisa";
        return false;
      }
      return action(*window_, args, error);
    });
  };
  on_window("export_close", [](TFormaExportXML& window, const ConsoleArgs&, std::string& error) {
    // PressExit refuses while an export runs, and the page then gets the wait message.
    if (window.PressExit()) return true;
    error = "Asteptati terminarea exportului";
    return false;
  });
  on_window("export_page", [](TFormaExportXML& window, const ConsoleArgs& args, std::string& error) {
    return window.SelectPage(args.String("page"), error);
  });
  on_window("export_set", SetExportFields);
  on_window("export_start", [](TFormaExportXML& window, const ConsoleArgs&, std::string& error) {
    return window.PressStart(error);
  });
  on_window("export_folder", [](TFormaExportXML& window, const ConsoleArgs& args, std::string& error) {
    return window.ChooseFolder(args.String("folder"), error);
  });
  // Cancelling the folder chooser cannot fail, so no error is set.
  on_window("export_folder_cancel", [](TFormaExportXML& window, const ConsoleArgs&, std::string&) {
    window.CancelFolder();
    return true;
  });
}

}  // namespace tarvo
