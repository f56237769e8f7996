// Test support: the program's home in a temporary folder, set as the home
// on construction, with the settings store loaded from it as the program
// does at start-up. The store is process-wide: one loaded home at a time.
// Header-only; no test framework, so benchmarks use it too. One owner thread.
#pragma once

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/home.h"
#include "common/temp_dir.h"
#include "config/settings.h"

namespace tarvo::testing {

class SettingsHome : public TempDir {
 public:
  SettingsHome() { SetProgramHome(path()); }
  // Releases the store this home loaded, after whatever the fixture's
  // other members still read from it.
  ~SettingsHome() { ReleaseSettings(); }

  // settings.ini as the operator left it before the program starts: the
  // given keys, in order, in the program's section.
  void WriteSettings(const std::vector<std::pair<std::string, std::string>>& entries) const {
    std::ofstream ini(path() / "settings.ini", std::ios::binary);
    ini << "[" << Settings::kSection << "]\n";
    for (const auto& [key, value] : entries) ini << key << "=" << value << "\n";
  }

  // Settings::Init on this home; false with the reason.
  bool LoadSettings(std::string& error) {
    if (!Settings::Init(path(), error)) return false;
    loaded_ = true;
    return true;
  }
  void ReleaseSettings() {
    if (!loaded_) return;
    Settings::Release();
    loaded_ = false;
  }

 private:
  bool loaded_ = false;
};

}  // namespace tarvo::testing
