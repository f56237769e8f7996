// This file instantiates SimpleIni's templates for the whole program (the
// Debian header keeps their bodies behind SI_IMPLEMENTATION).
#define SI_IMPLEMENTATION
#include "config/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <sstream>

#include "common/atomic_file.h"
#include "common/codepage.h"
#include "common/file_text.h"
#include "common/text.h"
#include "config/log.h"
#include "config/setting_keys.h"

// Every member, not only those this file calls: other files (the DUK
// folder's ini) use members that an optimised build inlines here and would
// otherwise not emit.
template class CSimpleIniTempl<char, SI_GenericNoCase<char>, SI_ConvertA<char>>;

namespace tarvo {

namespace {

std::unique_ptr<Settings> the_store;

std::string NormaliseKey(std::string_view name) { return ToUpperAscii(Trim(name)); }

constexpr mode_t kSettingsMode = 0600;  // the file holds the SMTP password

// The registered keys, in the order they are written to a new file.
struct KeyDefinition {
  const char* name;
  SettingKind kind;
  const char* default_value;
  bool secret;
  ConsoleField console = ConsoleField::kHidden;
  bool administrator_only = false;
};

constexpr KeyDefinition kKeys[] = {
    {"CommunicationType", SettingKind::kNumeric, "0", false},
    {"SerialComPort", SettingKind::kNumeric, "-1", false},
    {"SerialComSpeed", SettingKind::kNumeric, "115200", false},
    {"ScanFolder", SettingKind::kText, "", false},
    {"TCPComIP", SettingKind::kText, "", false},
    {"ScanStarted", SettingKind::kNumeric, "0", false},
    {"ExtensiiBon", SettingKind::kText, "*.bon;*.inp;*.txt", false, ConsoleField::kText},
    {"PermiteCifManual", SettingKind::kNumeric, "0", false, ConsoleField::kFlag},
    {"LastSerialNumberRead", SettingKind::kText, "", false},
    {"DivideValuesBy100", SettingKind::kNumeric, "0", false, ConsoleField::kFlag},
    {"NrOfEmailAddresses", SettingKind::kNumeric, "0", false},
    {"EMailSubject", SettingKind::kText, "", false, ConsoleField::kText},
    {"DefaultUnit", SettingKind::kText, "buc", false, ConsoleField::kText},
    {"AutomaticOldCUIWithInvoice", SettingKind::kNumeric, "0", false, ConsoleField::kFlag},
    {"AutomaticOldCUITextToFind", SettingKind::kText, "", false, ConsoleField::kUpperText},
    {"AutoCorrectTotal", SettingKind::kNumeric, "0", false, ConsoleField::kFlag},
    {"OldAnswerFile", SettingKind::kNumeric, "0", false},
    {"DateLastAutoXML", SettingKind::kText, "201701", false},
    {"ZOperationsMinutesDelay", SettingKind::kNumeric, "4", false},
    {"DrawerType", SettingKind::kNumeric, "0", false, ConsoleField::kFlag},
    {"DrawerPort", SettingKind::kText, "COM1", false, ConsoleField::kText},
    {"DUK_config_version", SettingKind::kNumeric, "0", false},
    {"DUK_jre_version", SettingKind::kNumeric, "0", false},
    {"DUK_lib_version", SettingKind::kNumeric, "0", false},
    {"DUK_outside_version", SettingKind::kNumeric, "0", false},
    {"SMTP_USE_OWN_SERVER", SettingKind::kNumeric, "0", false, ConsoleField::kFlag},
    {"SMTP_SERVER", SettingKind::kText, "", false, ConsoleField::kText},
    {"SMTP_PORT", SettingKind::kNumeric, "25", false, ConsoleField::kNumber},
    {"SMTP_USER_NAME", SettingKind::kText, "", false, ConsoleField::kText},
    {"SMTP_PASSWORD", SettingKind::kText, "", true, ConsoleField::kSecret},
    // The built-in mail account used when the shop has no server of its own.
    // It is product configuration supplied at install time, never compiled
    // in: while the host or the sender is empty, mail waits in the outbox.
    {"SMTP_BUILTIN_SERVER", SettingKind::kText, "", false},
    {"SMTP_BUILTIN_SENDER", SettingKind::kText, "", false},
    {"SMTP_BUILTIN_PASSWORD", SettingKind::kText, "", true},
    // A PEM bundle that replaces the system's certificate authorities when
    // checking the mail server (a private CA); empty uses the system store.
    {"SMTP_CA_FILE", SettingKind::kText, "", false},
    {"PrintQr", SettingKind::kNumeric, "0", false, ConsoleField::kFlag},
    {"QrCount", SettingKind::kNumeric, "0", false},
    // Device credentials: the password of operator 1 sent when a receipt is
    // opened, and the one used to reset an operator.
    {"ReceiptPassword", SettingKind::kText, "1", true},
    {"OperatorResetPassword", SettingKind::kText, "0000", true},
    // Web origins whose pages may use the print API, separated by blanks;
    // changed only through the console's own approval actions.
    {"PrintOrigins", SettingKind::kText, "", false},
    // The fiscal-memory export library (a shared library with the four
    // CpdEx calls), loaded on the first export; empty until a shop sets it.
    // Only the administrator writes it: neither a page nor any other path
    // through the program may choose code for the driver to load.
    {"ExportLibrary", SettingKind::kText, "", false, ConsoleField::kHidden, true},
    // The maker's update service (https://host[/path]; plain http only to a
    // loopback address) and the Ed25519 key its downloads are signed with.
    // Product configuration, empty until set: without the address nothing is
    // asked, without the key nothing downloaded is installed or extracted.
    // Only the administrator writes them, for the same reason as the library.
    {"UpdateServiceUrl", SettingKind::kText, "", false, ConsoleField::kHidden, true},
    {"UpdatePublicKey", SettingKind::kText, "", false, ConsoleField::kHidden, true},
};

// One value per line: any of these would end the line early and let the
// rest of the text read back as a line of its own.
bool HoldsLineEnd(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string Unwritable(const std::string& reason) { return "settings.ini nu a fost scris: " + reason + "."; }

std::string LineEndRefusal(const std::string& key) {
  return "Setarea " + key + " nu a fost salvata: valoarea contine un sfarsit de linie (CR, LF) sau caracterul NUL.";
}

// Why the INI object cannot be written as it is (the operator's text, which
// names the section and key but never shows a value), or empty. Besides
// line ends: a bracket in a section name could read back as another
// section, and a key starting with "[" or holding "=" as a section or
// another key. Comments are the file's own and are not looked at.
std::string UnwritableIniContent(const CSimpleIniA& ini) {
  CSimpleIniA::TNamesDepend sections;
  ini.GetAllSections(sections);
  for (const auto& section : sections) {
    const std::string name = section.pItem;
    if (HoldsLineEnd(name) || name.find_first_of("[]") != std::string::npos) {
      return Unwritable("un nume de sectiune contine un sfarsit de linie sau o paranteza dreapta ([ sau ])");
    }
    CSimpleIniA::TNamesDepend keys;
    ini.GetAllKeys(section.pItem, keys);
    for (const auto& entry : keys) {
      const std::string key = entry.pItem;
      if (HoldsLineEnd(key) || StartsWith(key, "[") || key.find('=') != std::string::npos) {
        return Unwritable("sectiunea " + name + " are o cheie care contine un sfarsit de linie, \"[\" sau \"=\"");
      }
      const char* value = ini.GetValue(section.pItem, entry.pItem, "");
      if (value != nullptr && HoldsLineEnd(value)) {
        return Unwritable("valoarea cheii " + key + " din sectiunea " + name + " contine un sfarsit de linie (CR, LF)");
      }
    }
  }
  return "";
}

bool FileExists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool EnsureFolder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) return true;
  LogError("Settings::CaleSetariStorageLocal | Cod Eroare:" + std::to_string(errno) +
           " | CreateDirectory:" + folder.string());
  return false;
}

// The folder of the old per-machine file, or empty when PROGRAMDATA is unset
// (then the old file is only looked for at the filesystem root).
bool CaleSetariStorageLocal(std::filesystem::path& folder) {
  const char* program_data = std::getenv("PROGRAMDATA");
  if (program_data == nullptr || *program_data == '\0') {
    folder = "/";
    return true;
  }
  folder = std::filesystem::path(program_data) / "Orvane";
  if (!EnsureFolder(folder)) return false;
  folder /= "Brannic";
  return EnsureFolder(folder);
}

// The file as UTF-8 text: a byte-order mark selects UTF-8 or UTF-16 (as
// Windows editors save "Unicode"); without one the bytes are taken as they
// are. reason says why the file is not text the store can read.
std::string ReadSettingsText(const std::filesystem::path& path, std::string& reason) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes, reason)) return "";
  std::string text;
  bool complete = true;
  if (!DecodeMarkedText(bytes, text, &complete)) text = bytes;
  if (!complete) {
    reason = "text UTF-16 incomplet sau invalid";
  } else if (text.find('\0') != std::string::npos) {
    reason = "contine octeti 0, deci nu este text; poate UTF-16 fara marcajul de la inceput";
  }
  return text;
}

// The first line a save would lose: SimpleIni keeps sections, KEY=value
// lines, comments and blank lines, and silently drops anything else.
std::string FirstLineNotIni(const std::string& text) {
  std::vector<std::string> lines = SplitLines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = Trim(lines[i]);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      if (line.find(']') != std::string::npos) continue;
    } else {
      size_t equals = line.find('=');
      if (equals != std::string::npos && !Trim(line.substr(0, equals)).empty()) continue;
    }
    return "linia " + std::to_string(i + 1) + " nu este [sectiune], CHEIE=valoare sau comentariu";
  }
  return "";
}

}  // namespace

// ---- Setting ----

Setting::Setting(Settings& store, std::string key, std::string default_value, SettingKind kind,
                 bool secret, bool administrator_only)
    : store_(store),
      key_(std::move(key)),
      default_(Trim(default_value)),
      kind_(kind),
      secret_(secret),
      administrator_only_(administrator_only),
      value_(default_) {}

std::string Setting::GetValue() const {
  std::lock_guard lock(store_.mutex_);
  return value_;
}

std::string Setting::ValueForMessage(const std::string& value) const {
  return secret_ ? std::string("***") : value;
}

int Setting::GetIntValue() const {
  std::string value = GetValue();
  int number = 0;
  if (ParseInt32(value, number)) return number;
  std::string message = "Error Setting: GetIntValue for setting '" + key_ +
                        "' found:" + ValueForMessage(value) + " and int value expected";
  LogError(message);
  throw SettingError(message);
}

bool Setting::GetBoolValue() const {
  std::string value = GetValue();
  if (value == "1" || value == "-1") return true;
  if (value == "0") return false;
  std::string message = "Error Setting: GetBoolValue for setting '" + key_ +
                        "' found:" + ValueForMessage(value) + " and bool value expected";
  LogError(message);
  throw SettingError(message);
}

bool Setting::SetValue(std::string_view value) {
  if (HoldsLineEnd(value)) return false;
  std::lock_guard lock(store_.mutex_);
  value_ = std::string(value);
  return true;
}

void Setting::SetIntValue(int value) { SetValue(std::to_string(value)); }
void Setting::SetBoolValue(bool value) { SetValue(value ? "1" : "0"); }

bool Setting::SaveToLocalStorage(std::string& error) {
  if (administrator_only_) {
    error = "Setting::SaveToLocalStorage |Setarea " + key_ +
            " se scrie doar de administrator in settings.ini; programul nu o salveaza.";
    return false;
  }
  std::lock_guard lock(store_.mutex_);
  CSimpleIniA& ini = store_.ini_;
  // A key written by an older version in another case is rewritten in upper
  // case, keeping its comment.
  std::string comment;
  CSimpleIniA::TNamesDepend keys;
  ini.GetAllKeys(Settings::kSection, keys);
  for (const auto& entry : keys) {
    if (!EqualsIgnoreCaseAscii(entry.pItem, key_)) continue;
    if (entry.pComment != nullptr) comment = entry.pComment;
    if (key_ != entry.pItem) ini.Delete(Settings::kSection, entry.pItem);
    break;
  }
  ini.SetValue(Settings::kSection, key_.c_str(), value_.c_str(),
               comment.empty() ? nullptr : comment.c_str(), /*forceReplace=*/false);
  std::string save_error;
  if (store_.SaveLocked(save_error)) return true;
  error = "Setting::SaveToLocalStorage |" + save_error;
  return false;
}

// ---- Settings ----

void Settings::Register(std::string_view name, SettingKind kind, std::string_view default_value, bool secret,
                        bool administrator_only) {
  std::string key = NormaliseKey(name);
  if (entries_.count(key) != 0) throw std::runtime_error("Setting " + key + " already registered");
  entries_[key] =
      std::make_unique<Setting>(*this, key, std::string(default_value), kind, secret, administrator_only);
  order_.push_back(key);
}

void Settings::LoadFromLocalStorage() {
  if (!FileExists(path_)) return;  // a first start: the defaults, saved on the first change
  std::string reason;
  std::string text = ReadSettingsText(path_, reason);
  if (reason.empty()) reason = FirstLineNotIni(text);
  if (reason.empty()) {
    SI_Error rc = ini_.LoadData(text);
    if (rc < 0) reason = "SimpleIni a refuzat textul (eroare " + std::to_string(rc) + ")";
  }
  if (!reason.empty()) {
    ini_.Reset();
    SetFileProblem(reason);
    return;
  }
  CSimpleIniA::TNamesDepend keys;
  ini_.GetAllKeys(kSection, keys);
  for (const auto& entry : keys) {
    auto it = entries_.find(NormaliseKey(entry.pItem));
    if (it == entries_.end()) continue;  // not ours: left untouched in the file
    const char* value = ini_.GetValue(kSection, entry.pItem, "");
    it->second->value_ = value == nullptr ? "" : value;
  }
}

void Settings::SetFileProblem(const std::string& reason) {
  file_problem_ = "Fisierul de setari " + path_.string() + " nu poate fi citit (" + reason +
                  "); este pastrat neschimbat, programul foloseste setarile implicite si nu scrie peste el.";
  LogError(file_problem_);
}

bool Settings::SaveLocked(std::string& error) {
  if (!file_problem_.empty()) {
    error = file_problem_;
    return false;
  }
  std::string unwritable = UnwritableIniContent(ini_);
  if (!unwritable.empty()) {
    error = unwritable;
    return false;
  }
  std::string contents;
  if (ini_.Save(contents) < 0) {
    error = "cannot format the settings";
    return false;
  }
  return WriteFileAtomically(path_, contents, kSettingsMode, error);
}

void Settings::MigrateOldSettingsFile(const std::filesystem::path& settings_path) {
  std::filesystem::path folder;
  if (!CaleSetariStorageLocal(folder)) return;
  std::filesystem::path old_file = folder / "Brannic.ini";
  bool at_root = folder == "/";
  if (!FileExists(old_file)) {
    if (at_root) return;  // never create a file at the filesystem root
    int fd = ::open(old_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, kSettingsMode);
    if (fd < 0) {
      LogError("Settings::CaleSetariStorageLocal | " + std::string(std::strerror(errno)) +
               " | CreateFile:" + old_file.string());
      return;
    }
    ::close(fd);
  }
  if (::rename(old_file.c_str(), settings_path.c_str()) != 0) return;
  ::chmod(settings_path.c_str(), kSettingsMode);
}

bool Settings::Init(const std::filesystem::path& home, std::string& error) {
  std::filesystem::path path = home / "settings.ini";
  if (!FileExists(path)) MigrateOldSettingsFile(path);
  std::unique_ptr<Settings> store(new Settings());
  store->path_ = path;
  store->ini_.SetSpaces(false);  // KEY=value, as the Windows profile functions wrote it
  try {
    for (const auto& key : kKeys) {
      store->Register(key.name, key.kind, key.default_value, key.secret, key.administrator_only);
    }
  } catch (const std::exception& e) {
    error = std::string("Settings::Init: ") + e.what();
    LogError(error);
    return false;
  }
  store->LoadFromLocalStorage();
  // An existing file may predate the rule that it is private to its owner
  // (one the program could not read is left exactly as it is).
  if (FileExists(path) && store->file_problem_.empty()) ::chmod(path.c_str(), kSettingsMode);
  the_store = std::move(store);
  return true;
}

void Settings::Release() { the_store.reset(); }

bool Settings::IsInitialised() { return the_store != nullptr; }

Setting* Settings::Find(std::string_view name) {
  if (!the_store) return nullptr;
  auto it = the_store->entries_.find(NormaliseKey(name));
  return it == the_store->entries_.end() ? nullptr : it->second.get();
}

std::string Settings::Value(std::string_view name, std::string_view fallback) {
  Setting* setting = Find(name);
  return setting != nullptr ? setting->GetValue() : std::string(fallback);
}

bool Settings::Save(std::string_view name, const std::string& value, std::string& error) {
  Setting* setting = Find(name);
  if (setting == nullptr) {
    error = "Setare necunoscuta: " + std::string(name);
    return false;
  }
  // Refused before the value changes: the program never holds a value of
  // its own for a key the administrator owns.
  if (setting->IsAdministratorOnly()) return setting->SaveToLocalStorage(error);
  if (!setting->SetValue(value)) {
    error = LineEndRefusal(setting->Key());
    return false;
  }
  return setting->SaveToLocalStorage(error);
}

const std::vector<ConsoleSetting>& Settings::ConsoleSettings() {
  static const std::vector<ConsoleSetting> shown = [] {
    std::vector<ConsoleSetting> keys;
    for (const auto& key : kKeys) {
      if (key.console != ConsoleField::kHidden) keys.push_back({key.name, key.console});
    }
    return keys;
  }();
  return shown;
}

std::string Settings::FileProblem() { return the_store ? the_store->file_problem_ : std::string(); }

bool Settings::IsComPortSet() {
  Setting* port = Find(setting_key::kSerialComPort);
  return port != nullptr && port->GetValue() != "-1";
}

void Settings::ReadIni(const std::function<void(const CSimpleIniA&)>& fn) {
  std::lock_guard lock(the_store->mutex_);
  fn(the_store->ini_);
}

bool Settings::UpdateIni(const std::function<void(CSimpleIniA&)>& fn, std::string& error) {
  std::lock_guard lock(the_store->mutex_);
  CSimpleIniA& ini = the_store->ini_;
  std::string before;
  ini.Save(before);
  fn(ini);
  std::string unwritable = UnwritableIniContent(ini);
  if (unwritable.empty()) return the_store->SaveLocked(error);
  error = unwritable;
  // Left in memory, the refused content would make every later save fail.
  ini.Reset();
  ini.LoadData(before);
  return false;
}

std::filesystem::path Settings::FilePath() { return the_store ? the_store->path_ : std::filesystem::path(); }

}  // namespace tarvo
