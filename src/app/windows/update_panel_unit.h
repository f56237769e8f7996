// The bottom panel of the console (local and online version, the download
// of a newer program and its progress). Owns the update check for the
// program's life: the first console showing and a timer every 15 minutes
// start a check; a verified download ends in the core's restart.
//
// Thread contract: main thread only.
#pragma once

#include <memory>

#include "update/update_check.h"

namespace tarvo {

class App;
class ConsoleRegistry;

class UpdatePanelUnit {
 public:
  explicit UpdatePanelUnit(App& app);
  ~UpdatePanelUnit();

  // At start-up: the timer; the first check waits for the first console
  // and starts the DUK updater.
  void Start();
  void ConsoleShown();
  // The program is ending: every download (the DUK updater's too) stops
  // within about a second; the threads are waited for when the unit goes.
  void StopRequests();
  UpdateCheck* Check() { return check_.get(); }

  void Register(ConsoleRegistry& registry);

 private:
  void StartDukUpdater();

  App& app_;
  // The update check's requests and the DUK updater: stopped and waited for
  // when the check goes, before the main loop they report to.
  std::shared_ptr<UpdateWorkers> workers_;
  std::unique_ptr<UpdateCheck> check_;
  bool shown_once_ = false;
};

}  // namespace tarvo
