// The XML export window ("Export XML") on the console: made on first use,
// its view, its buttons and the destination chooser; and the entry points
// the automatic monthly export drives without showing it.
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
  // What the automatic monthly export hears back.
  struct AutomaticHandlers {
    std::function<void(int month, int year)> success;     // FinishedXMLFileExtractSuccess
    std::function<void(int month, int year)> no_reports;  // FinishedEmailXMLNoReports
    std::function<void(const std::string& text)> failure;
    // True from the start of an automatic export until its mail is complete,
    // the PDF and ZIP made after the window's part included.
    std::function<bool()> running;
  };

  explicit ExportWindowUnit(App& app);
  ~ExportWindowUnit();

  // The main window's "Export XML": refused, with a message, while an
  // automatic export runs (until its mail is complete).
  void Open();
  // Automatic mode: prepares the month and the export folder, then starts
  // as "Start export" would. False (with the reason) while an export runs.
  void SetAutomaticHandlers(AutomaticHandlers handlers) { automatic_ = std::move(handlers); }
  void PrepareAutomatic(int month, int year, const std::string& folder);
  bool StartAutomatic(std::string& error);
  bool AutomaticRunning() const;

  // The final export window, opened after a manual export has succeeded.
  void SetFinalWindow(std::function<void(const std::string& folder, const std::string& name)> show) {
    final_window_ = std::move(show);
  }

  TFormaExportXML* Window() { return window_.get(); }
  void Register(ConsoleRegistry& registry);

 private:
  TFormaExportXML& Made();

  App& app_;
  AutomaticHandlers automatic_;
  std::function<void(const std::string& folder, const std::string& name)> final_window_;
  std::unique_ptr<TFormaExportXML> window_;
};

}  // namespace tarvo
