// The reports window ("Rapoarte") on the console: made on first use, shown
// until its "Iesire", its view and its buttons.
//
// Thread contract: main thread only.
#pragma once

#include <memory>

#include "operations/reports_window.h"

namespace tarvo {

class App;
class ConsoleRegistry;

class ReportsWindowUnit {
 public:
  explicit ReportsWindowUnit(App& app);
  ~ReportsWindowUnit();

  void Open();
  // The window, or null before it was first opened.
  TFormaRapoarte* Window() { return window_.get(); }

  void Register(ConsoleRegistry& registry);

 private:
  App& app_;
  std::unique_ptr<TFormaRapoarte> window_;
};

}  // namespace tarvo
