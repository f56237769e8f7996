// The XML export window ("Export XML") on the console: made on first use,
// its view, its buttons and the destination chooser. The automatic monthly
// export runs its own export job without it and keeps it closed meanwhile.
//
// Thread contract: main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "export/export_window.h"

namespace tarvo {

class App;
class ConsoleRegistry;

class ExportWindowUnit {
 public:
  explicit ExportWindowUnit(App& app);
  ~ExportWindowUnit();

  // The main window's "Export XML": refused, with a message, while an
  // automatic export runs (until its mail is complete).
  void Open();
  bool AutomaticRunning() const;
  // Open or exporting: the automatic export waits.
  bool InUse() const;

  // The final export window, opened after a manual export has succeeded.
  void SetFinalWindow(std::function<void(const std::string& folder, const std::string& name)> show) {
    final_window_ = std::move(show);
  }

  TFormaExportXML* Window() { return window_.get(); }
  void Register(ConsoleRegistry& registry);

 private:
  TFormaExportXML& Made();

  App& app_;
  std::function<void(const std::string& folder, const std::string& name)> final_window_;
  std::unique_ptr<TFormaExportXML> window_;
};

}  // namespace tarvo
