/*
 * Shows a final window after each manual export, replacing any earlier one, and remembers every
 * folder shown this run so that its files can be served to the console. A main-loop timer, made in
 * Register and left off, is enabled when a send starts; it ticks the window and turns itself off
 * once the window stops sending. The view, file source and actions all act on the current window,
 * and close drops it.
 */
#include "app/windows/final_export_window_unit.h"

#include "app/app.h"
#include "app/mail_service.h"
#include "common/main_loop.h"
#include "config/settings.h"
#include "http/console_registry.h"
#include "mail/recipients.h"

namespace tarvo {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(ExportFileEntry, name, size)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(FinalExportView, folder, name, addresses, address, send_caption, send_enabled,
                                   sending, status, status_colour, pdf_present, files, files_shown)

namespace fs = std::filesystem;

FinalExportWindowUnit::FinalExportWindowUnit(App& app) : app_(app) {}

FinalExportWindowUnit::~FinalExportWindowUnit() = default;

// Assigning window_ destroys any window already shown; the folder is recorded first and kept even
// if the same folder comes again.
void FinalExportWindowUnit::Show(const std::string& folder, const std::string& name) {
  made_folders_.push_back(folder);
  TFFinal_Export_Manual::Host host;
  // Mail status is asked of the mail service at each call, not copied when the window is made.
  host.mail_status = [this](const std::string& mail) { return app_.mail().StatusOf(mail); };
  host.clear_mail_status = [this] { app_.mail().ClearStatus(); };
  host.message = app_.MessageBoxes();
  host.subject_start = [] { return Settings::Value("EMailSubject"); };
  window_ = std::make_unique<TFFinal_Export_Manual>(std::move(host), folder, name, TheRecipients().Addresses());
}

void FinalExportWindowUnit::Tick() {
  if (window_) window_->Tick(TFFinal_Export_Manual::Clock::now());
  // Turns the timer off once the window is gone or no longer sending, so it fires only during a
  // send's wait.
  if (!window_ || !window_->Sending()) app_.loop().EnableTimer(timer_, false);
}

std::optional<PathBeneath> FinalExportWindowUnit::ExportFile(const std::string& export_name,
                                                             const std::string& name) const {
  // Searches newest first: with two folders both named A, the later one is used, and a file
  // refused there fails without trying the older folder.
  for (auto folder = made_folders_.rbegin(); folder != made_folders_.rend(); ++folder) {
    if (folder->filename() != export_name) continue;
    PathBeneath file;
    if (ExportFileInside(*folder, name, file)) return file;
    return std::nullopt;
  }
  return std::nullopt;
}

void FinalExportWindowUnit::Register(ConsoleRegistry& registry) {
  // The timer is made here, once, and left off until a send starts; Tick and the send action rely
  // on timer_ being set here.
  timer_ = app_.loop().AddTimer(TFFinal_Export_Manual::kDotInterval, [this] { Tick(); });
  app_.loop().EnableTimer(timer_, false);
  registry.AddView("final_export", [this](uint64_t) -> nlohmann::json {
    if (!window_) return nullptr;
    return window_->View();
  });
  registry.AddFileSource("export", [this](const std::string& folder, const std::string& name) {
    return ExportFile(folder, name);
  });
  using WindowAction = std::function<bool(TFFinal_Export_Manual&, const ConsoleArgs&, std::string&)>;
  auto on_window = [this, &registry](const char* name, WindowAction action) {
    registry.AddAction(name, [this, action](const ConsoleArgs& args, std::string& error) {
      if (!window_) {
        error = "Fereastra exportului nu este deschisa";
        return false;
      }
      return action(*window_, args, error);
    });
  };
  on_window("final_export_address", [](TFFinal_Export_Manual& window, const ConsoleArgs& args, std::string&) {
    window.SetAddress(args.String("address"));
    return true;
  });
  on_window("final_export_send", [this](TFFinal_Export_Manual& window, const ConsoleArgs&, std::string&) {
    window.Send(TFFinal_Export_Manual::Clock::now());
    // The timer is enabled only if the send actually started waiting.
    if (window.Sending()) app_.loop().EnableTimer(timer_, true);
    return true;
  });
  on_window("final_export_open_folder", [](TFFinal_Export_Manual& window, const ConsoleArgs&, std::string&) {
    window.ShowFiles();
    return true;
  });
  // Closing with no window does nothing; made_folders_ keeps the folder, so its files stay
  // servable after close.
  registry.AddCommand("final_export_close", [this] { window_.reset(); });
}

}  // namespace tarvo
