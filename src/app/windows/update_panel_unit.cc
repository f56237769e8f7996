/*
 * Makes the update check at Start from an environment holding the core's loop, version,
 * executable, build name and message boxes, plus callbacks that restart the core or start the DUK
 * updater. One shared UpdateWorkers goes both to the check and to the DUK updater, so StopRequests
 * cancels both. Checks are asked from a loop timer set in Start and from ConsoleShown, which is
 * held to one question per kShowingInterval. Before Start, check_ is null, so ConsoleShown does
 * nothing, the view is null and "update_download" is ignored.
 */
#include "app/windows/update_panel_unit.h"

#include "app/app.h"
#include "common/main_loop.h"
#include "config/settings.h"
#include "http/console_registry.h"
#include "update/duk_operations.h"
#include "update/update_service.h"
#include "update/update_workers.h"

namespace tarvo {

namespace {

// 900000 ms is 15 minutes.
constexpr std::chrono::milliseconds kCheckInterval{900000};

// The default colour is sent as "", as is any value the switch does not name.
const char* ColourName(LabelColour colour) {
  switch (colour) {
    case LabelColour::kRed:
      return "red";
    case LabelColour::kGreen:
      return "green";
    case LabelColour::kDefault:
      break;
  }
  return "";
}

nlohmann::json ViewJson(const UpdatePanelView& view) {
  return {{"panel_visible", view.panel_visible},   {"local_text", view.local_text},
          {"local_colour", ColourName(view.local_colour)},
          {"online_visible", view.online_visible}, {"online_text", view.online_text},
          {"online_colour", ColourName(view.online_colour)},
          {"button_visible", view.button_visible}, {"button_enabled", view.button_enabled},
          {"button_text", view.button_text},       {"progress_visible", view.progress_visible},
          {"progress", view.progress}};
}

}  // namespace

// The workers exist from construction and are shared, since both the check's environment and each
// DukUpdate hold them.
UpdatePanelUnit::UpdatePanelUnit(App& app) : app_(app), workers_(std::make_shared<UpdateWorkers>()) {}

UpdatePanelUnit::~UpdatePanelUnit() = default;

void UpdatePanelUnit::Start() {
  UpdateEnvironment environment;
  environment.loop = &app_.loop();
  environment.local_version = app_.Version();
  environment.executable = app_.Executable();
  environment.build_name = UpdateBuildName();
  environment.message_box = app_.MessageBoxes();
  environment.restart = [this] { app_.RequestRestart(); };
  environment.start_duk = [this] { StartDukUpdater(); };
  environment.workers = workers_;
  check_ = std::make_unique<UpdateCheck>(std::move(environment));
  // The timer goes through Ask, which sets last_asked_, so a console shown soon after a timed
  // check does not ask again.
  app_.loop().AddTimer(kCheckInterval, [this] { Ask(Clock::now()); });
}

// Without a service nothing is asked; the panel already says why.
void UpdatePanelUnit::StartDukUpdater() {
  // An empty service base returns before the key is read or anything is started.
  DukUpdate update;
  update.home = app_.Home();
  update.base_url = UpdateServiceBase();
  if (update.base_url.empty()) return;
  update.public_key = Settings::Find("UpdatePublicKey")->GetValue();
  update.workers = workers_;
  // The updater reports its kind as int; it is cast back to StatusKind for the journal.
  update.journal = [this](const std::string& text, int kind) {
    app_.AddJournalLine(kDukJournalTitle, text, static_cast<StatusKind>(kind));
  };
  DUKOperations::Start(std::move(update), app_.loop());
}

void UpdatePanelUnit::StopRequests() { workers_->RequestCancel(); }

// Needs check_, which the timer and ConsoleShown both have by then. Setting asked_ turns on the
// minute limit in ConsoleShown.
void UpdatePanelUnit::Ask(Clock::time_point now) {
  asked_ = true;
  last_asked_ = now;
  check_->CheckForUpdate();
}

// The first showing always asks, since asked_ starts false. After a question at t=0, a showing at
// 30 s is skipped, and one at 60 s asks, because 60 s is not less than kShowingInterval.
void UpdatePanelUnit::ConsoleShown(Clock::time_point now) {
  if (!check_) return;
  // Opening and closing the console again and again asks the service once a minute at most.
  if (asked_ && now - last_asked_ < kShowingInterval) return;
  Ask(now);
}

void UpdatePanelUnit::Register(ConsoleRegistry& registry) {
  registry.AddView("update", [this](uint64_t) -> nlohmann::json {
    // JSON null until Start has made the check.
    return check_ ? ViewJson(check_->View()) : nlohmann::json();
  });
  registry.AddCommand("update_download", [this] {
    if (check_) check_->DownloadUpdate();
  });
}

}  // namespace tarvo
