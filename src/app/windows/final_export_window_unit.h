// The final export window on the console, shown after a manual export: made
// for each export and dropped on "Iesire"; its 300 ms timer drives the wait
// after a send. It also hands the console the files of the export folders
// this run made, and no others, for download or viewing.
//
// Thread contract: main thread only (the console reaches it through the
// registry, on the main loop).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/final_export_window.h"

namespace tarvo {

class App;
class ConsoleRegistry;

class FinalExportWindowUnit {
 public:
  explicit FinalExportWindowUnit(App& app);
  ~FinalExportWindowUnit();

  // Shows the window for an export folder the program has just made.
  void Show(const std::string& folder, const std::string& name);
  TFFinal_Export_Manual* Window() { return window_.get(); }

  // The file `name` of the export folder named `export_name` (the newest
  // such folder made this run), when it may be served.
  std::optional<PathBeneath> ExportFile(const std::string& export_name, const std::string& name) const;

  void Register(ConsoleRegistry& registry);

 private:
  void Tick();

  App& app_;
  std::unique_ptr<TFFinal_Export_Manual> window_;
  std::vector<std::filesystem::path> made_folders_;
  int timer_ = -1;
};

}  // namespace tarvo
