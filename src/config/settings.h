// The process-wide settings store: the registered keys of settings.ini
// (section "Brannic"), their kinds and defaults, and write-through saves.
//
// Thread contract: Init runs on the main thread before any other thread
// exists and Release after every other thread has ended. Between the two, any
// thread may Find a key and get, set or save its value: each single get, set
// or save is atomic under the store's one mutex, and saves never interleave.
// The file is rewritten atomically on every save, so unknown sections, keys,
// comments and the EMail recipient sections survive untouched.
//
// Every write of the file goes through one check: a value, key or section
// name that would add a line of its own (CR, LF, NUL, a bracket in a section
// name) is never written, whatever it came from (the console, the device, a
// file), and the caller hears which key it was. Keys that name code or
// services the program trusts (ExportLibrary, UpdateServiceUrl,
// UpdatePublicKey) are only ever read: an administrator writes them into the
// file and the program never saves them.
#pragma once

#include <SimpleIni.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

// Raised by GetIntValue / GetBoolValue on a value of the wrong form.
class SettingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SettingKind { kNumeric = 1, kText = 2 };

// How the operator console shows a key. Hidden keys are neither shown nor
// changed from the console; a secret is shown only as set or not.
enum class ConsoleField { kHidden, kFlag, kText, kUpperText, kNumber, kSecret };

struct ConsoleSetting {
  const char* key;  // spelled as in settings.ini
  ConsoleField field;
};

class Settings;

class Setting {
 public:
  Setting(Settings& store, std::string key, std::string default_value, SettingKind kind,
          bool secret, bool administrator_only);

  const std::string& Key() const { return key_; }
  const std::string& Default() const { return default_; }
  SettingKind Kind() const { return kind_; }
  // Secret values (passwords) are never written to a log or an error text.
  bool IsSecret() const { return secret_; }
  // Read from the file the administrator wrote, never saved by the program.
  bool IsAdministratorOnly() const { return administrator_only_; }

  std::string GetValue() const;
  int GetIntValue() const;
  bool GetBoolValue() const;

  // False, the value unchanged, for a text holding CR, LF or NUL: one line
  // of the file must stay one value.
  bool SetValue(std::string_view value);
  void SetIntValue(int value);
  void SetBoolValue(bool value);

  bool SaveToLocalStorage(std::string& error);

 private:
  friend class Settings;
  std::string ValueForMessage(const std::string& value) const;

  Settings& store_;
  const std::string key_;
  const std::string default_;
  const SettingKind kind_;
  const bool secret_;
  const bool administrator_only_;
  std::string value_;
};

class Settings {
 public:
  static constexpr const char* kSection = "Brannic";

  // Builds the store from home/settings.ini (migrating an older file first).
  static bool Init(const std::filesystem::path& home, std::string& error);
  static void Release();
  static bool IsInitialised();

  // The registered entry for a name (blanks trimmed, case ignored), or null.
  static Setting* Find(std::string_view name);
  // The key's value, or `fallback` when the key is not registered (or the
  // store is not loaded).
  static std::string Value(std::string_view name, std::string_view fallback = "");
  // Sets the key's value and saves it at once; false with the reason when
  // the key is not registered, is written only by the administrator, the
  // value holds a line break or NUL, or the save fails.
  static bool Save(std::string_view name, const std::string& value, std::string& error);
  static bool IsComPortSet();
  // Why settings.ini could not be read at Init (then the store runs on the
  // defaults and never writes over the file); empty when it was read.
  static std::string FileProblem();
  // The keys the console shows, in the order of the key table (built once).
  static const std::vector<ConsoleSetting>& ConsoleSettings();

  // The open INI file object, shared with the mail recipients. Read runs fn
  // under the store's mutex; Update runs fn and then saves the file
  // atomically. An update that would write a line break (or a bracket into a
  // section name) is refused and undone in memory, so it cannot block the
  // saves after it.
  static void ReadIni(const std::function<void(const CSimpleIniA&)>& fn);
  static bool UpdateIni(const std::function<void(CSimpleIniA&)>& fn, std::string& error);

  static std::filesystem::path FilePath();

  // Looks for the old per-machine file (PROGRAMDATA) and moves it into place.
  static void MigrateOldSettingsFile(const std::filesystem::path& settings_path);

 private:
  friend class Setting;
  Settings() = default;
  void Register(std::string_view name, SettingKind kind, std::string_view default_value, bool secret,
                bool administrator_only);
  // A file that cannot be read or parsed leaves the defaults and a file problem.
  void LoadFromLocalStorage();
  void SetFileProblem(const std::string& reason);
  // The single writer of the file: refuses an INI object holding anything
  // that would not read back as the same sections, keys and values.
  bool SaveLocked(std::string& error);

  std::mutex mutex_;
  std::filesystem::path path_;
  CSimpleIniA ini_{/*isUtf8=*/true, /*multiKey=*/false, /*multiLine=*/false};
  std::map<std::string, std::unique_ptr<Setting>> entries_;
  std::vector<std::string> order_;
  std::string file_problem_;  // set by Init only
};

}  // namespace tarvo
