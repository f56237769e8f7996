// The bottom panel of the console (local and online version, the download
// of a newer program and its progress). Owns the update check for the
// program's life: every showing of the console (at most one question a
// minute) and a timer every 15 minutes start a check; the first also starts
// the DUK updater; a verified download ends in the core's restart.
//
// Thread contract: main thread only.
#pragma once

#include <chrono>
#include <memory>

#include "update/update_check.h"

namespace tarvo {

class App;
class ConsoleRegistry;

class UpdatePanelUnit {
 public:
  explicit UpdatePanelUnit(App& app);
  ~UpdatePanelUnit();

  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kShowingInterval{60};

  // At start-up: the timer; the first check waits for the first console
  // and starts the DUK updater.
  void Start();
  // A console page opened after none was: asks the service, unless a
  // question went out less than a minute before `now`.
  void ConsoleShown(Clock::time_point now = Clock::now());
  // The program is ending: every download (the DUK updater's too) stops
  // within about a second; the threads are waited for when the unit goes.
  void StopRequests();
  UpdateCheck* Check() { return check_.get(); }

  void Register(ConsoleRegistry& registry);

 private:
  void StartDukUpdater();
  void Ask(Clock::time_point now);

  App& app_;
  // The update check's requests and the DUK updater: stopped and waited for
  // when the check goes, before the main loop they report to.
  std::shared_ptr<UpdateWorkers> workers_;
  std::unique_ptr<UpdateCheck> check_;
  bool asked_ = false;
  Clock::time_point last_asked_{};
};

}  // namespace tarvo
