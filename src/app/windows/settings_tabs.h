// The settings tabs of the console ("Setari Driver", "Setari CIF pe BON",
// "Intretinere") and the QR slider: the keys the settings table marks for
// the console, each saved at once; the autostart entry; and the maintenance
// action "Golire articole din casa".
//
// Thread contract: main thread only.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "config/settings.h"

namespace tarvo {

class App;
class ConsoleRegistry;

// What the console shows of a secret that is set.
constexpr const char* kSecretMask = "********";

// The console's view of the given keys: flags as booleans, secrets masked.
nlohmann::json ConsoleSettingsView(const std::vector<ConsoleSetting>& keys);

enum class ConsoleValue { kRefused, kStore, kKeep };
// Whether a value the page sent for a key may be saved, and as what: a flag
// is "0" or "1", a number a whole number, nothing holds a line break (it
// would write another key into settings.ini), an upper-case text is stored
// upper-cased, and a secret sent back as its mask keeps the stored value.
ConsoleValue CheckConsoleValue(const ConsoleSetting& setting, const std::string& value, std::string& stored);

class SettingsTabs {
 public:
  explicit SettingsTabs(App& app);

  // Read at start-up, as the window's box was; changed only from here.
  void Start();

  // False with a reason when the console may not change the key or the
  // value is refused. A secret given back as its mask is left as it is.
  bool SetWindowSetting(const std::string& key, const std::string& value, std::string& error);
  bool SetPrintQr(bool on, std::string& error);
  bool SetAutoStartEntry(bool on, std::string& error);
  bool AutoStartEntry() const { return autostart_registered_; }
  void ClearDeviceArticles();  // "Golire articole din casa"
  bool MaintenanceBusy() const { return maintenance_busy_; }

  void Register(ConsoleRegistry& registry);

 private:
  App& app_;
  bool autostart_registered_ = false;
  bool maintenance_busy_ = false;
};

}  // namespace tarvo
