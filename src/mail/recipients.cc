/*
 * Holds the list of mail recipients in memory and persists it in the settings INI. The file stores
 * a count setting plus sections EMail0, EMail1 and so on, each with an Address and three flags
 * written as "1" or "0". Load reads count sections into a fresh vector and swaps it in under
 * mutex_. Edits change only memory until Save writes a snapshot back in one file update. Lookups
 * match addresses through EmailAddressKey and return copies. TheRecipients returns the one store
 * the process shares.
 */
#include "mail/recipients.h"

#include <algorithm>

#include <stdexcept>

#include "common/text.h"
#include "config/log.h"
#include "config/setting_keys.h"
#include "config/settings.h"
#include "mail/email_address.h"

namespace tarvo {

namespace {

constexpr const char* kCountKey = setting_key::kNrOfEmailAddresses;
constexpr const char* kSectionPrefix = "EMail";
constexpr const char* kAddressKey = "Address";
constexpr const char* kZActiveKey = "ZActive";
constexpr const char* kExportAnafKey = "ExportAnaf";
constexpr const char* kExportAnafFiecareZKey = "ExportAnafFiecareZ";

// A count beyond this is a damaged file, not a shop's list: loading it would
// fill memory with empty entries.
constexpr int kMaxRecipients = 10000;

// Sections are numbered from zero, so index 2 gives "EMail2".
std::string SectionName(size_t index) { return kSectionPrefix + std::to_string(index); }

bool ReadFlag(const CSimpleIniA& ini, const std::string& section, const char* key) {
  // Unlike the Brannic flags, a recipient's flags have only ever been
  // written "1" or "0", and only "1" reads as yes.
  const char* value = ini.GetValue(section.c_str(), key, "0");
  // The "0" default makes a missing key read as no. " 1 " reads as yes after trimming, while "yes"
  // or "2" read as no.
  return value != nullptr && Trim(value) == "1";
}

DestinationEmailAddress ReadEntry(const CSimpleIniA& ini, const std::string& section) {
  DestinationEmailAddress entry;
  const char* address = ini.GetValue(section.c_str(), kAddressKey, "");
  // A missing Address gives an empty entry that is still kept, so the count alone decides the list
  // length.
  entry.address = address == nullptr ? "" : address;
  entry.z_active = ReadFlag(ini, section, kZActiveKey);
  entry.export_anaf = ReadFlag(ini, section, kExportAnafKey);
  entry.export_anaf_fiecare_z = ReadFlag(ini, section, kExportAnafFiecareZKey);
  return entry;
}

void WriteEntry(CSimpleIniA& ini, const std::string& section, const DestinationEmailAddress& entry) {
  ini.SetValue(section.c_str(), kAddressKey, entry.address.c_str());
  ini.SetValue(section.c_str(), kZActiveKey, entry.z_active ? "1" : "0");
  ini.SetValue(section.c_str(), kExportAnafKey, entry.export_anaf ? "1" : "0");
  ini.SetValue(section.c_str(), kExportAnafFiecareZKey, entry.export_anaf_fiecare_z ? "1" : "0");
}

// Every section of an earlier, longer list goes, whatever case an editor gave it.
void EraseRecipientSections(CSimpleIniA& ini) {
  CSimpleIniA::TNamesDepend sections;
  ini.GetAllSections(sections);
  std::vector<std::string> names;
  for (const auto& section : sections) {
    std::string name = section.pItem;
    // Any section whose name starts with EMail in any letter case is collected, not only the
    // numbered ones.
    if (StartsWith(ToUpperAscii(name), ToUpperAscii(kSectionPrefix))) names.push_back(name);
  }
  // A null key with true removes the whole section. Deletion runs on the collected copies, after
  // the walk.
  for (const auto& name : names) ini.Delete(name.c_str(), nullptr, true);
}

Setting& CountSetting() {
  Setting* setting = Settings::Find(kCountKey);
  // Load and Save both catch this and report it as their own error.
  if (setting == nullptr) throw std::runtime_error(std::string("setting ") + kCountKey + " is not loaded");
  return *setting;
}

}  // namespace

std::string RecipientListText(const DestinationEmailAddress& entry) {
  std::string text;
  if (entry.z_active) text += "(Z)";
  if (entry.export_anaf || entry.export_anaf_fiecare_z) text += "(XML)";
  return text + " " + entry.address;
}

std::string AddressOfListText(const std::string& text) {
  size_t blank = text.find(' ');
  // Cuts at the first blank. Text without a blank gives an empty address.
  return blank == std::string::npos ? std::string() : text.substr(blank + 1);
}

bool RecipientStore::Load(std::string& error) {
  std::vector<DestinationEmailAddress> loaded;
  try {
    int count = CountSetting().GetIntValue();
    // A negative count passes this check; the read loop then runs zero times and the list loads
    // empty.
    if (count > kMaxRecipients) {
      throw std::runtime_error(std::string(kCountKey) + "=" + std::to_string(count) + " is out of range");
    }
    Settings::ReadIni([&](const CSimpleIniA& ini) {
      for (int i = 0; i < count; ++i) loaded.push_back(ReadEntry(ini, SectionName(i)));
    });
  } catch (const std::exception& e) {
    error = std::string("LoadingEmailFromSettings Error:") + e.what();
    LogError(error);
    return false;
  }
  std::lock_guard lock(mutex_);
  entries_ = std::move(loaded);
  return true;
}

bool RecipientStore::Save(std::string& error) {
  // save_mutex_ serialises whole saves. Entries() copies under mutex_, so edits made during the
  // write do not change what gets written.
  std::lock_guard save_lock(save_mutex_);
  std::vector<DestinationEmailAddress> entries = Entries();
  std::string save_error;
  bool saved = false;
  try {
    Setting& count = CountSetting();
    count.SetIntValue(static_cast<int>(entries.size()));
    // The count and the sections change in one write of the file, so a
    // crash never leaves a count that disagrees with the sections.
    saved = Settings::UpdateIni(
        [&](CSimpleIniA& ini) {
          EraseRecipientSections(ini);
          // The count key is written inside the same update as the sections, next to the in-memory
          // SetIntValue above.
          ini.SetValue(Settings::kSection, count.Key().c_str(), std::to_string(entries.size()).c_str());
          for (size_t i = 0; i < entries.size(); ++i) WriteEntry(ini, SectionName(i), entries[i]);
        },
        save_error);
  } catch (const std::exception& e) {
    save_error = e.what();
  }
  // Fails when UpdateIni reports failure or anything in the try block throws, and the error is
  // logged.
  if (saved) return true;
  error = "SaveEmailInSettings Error:" + save_error;
  LogError(error);
  return false;
}

std::vector<DestinationEmailAddress> RecipientStore::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// Takes no lock itself; each caller already holds mutex_. Returns the first entry whose
// EmailAddressKey matches, or -1 when none does.
int RecipientStore::IndexOf(const std::string& address) const {
  std::string key = EmailAddressKey(address);
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (EmailAddressKey(entries_[i].address) == key) return static_cast<int>(i);
  }
  return -1;
}

std::optional<DestinationEmailAddress> RecipientStore::Find(const std::string& address) const {
  std::lock_guard lock(mutex_);
  int index = IndexOf(address);
  if (index < 0) return std::nullopt;
  return entries_[index];
}

bool RecipientStore::AnyZActive() const { return !Addresses(RecipientKind::kZReport).empty(); }

// Checks only export_anaf, through Addresses; export_anaf_fiecare_z alone does not count here.
bool RecipientStore::AnyExportAnaf() const { return !Addresses(RecipientKind::kMonthlyExport).empty(); }

std::vector<std::string> RecipientStore::Addresses(RecipientKind kind) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> addresses;
  for (const auto& entry : entries_) {
    // kAll returns every address, empty ones included.
    bool wanted = kind == RecipientKind::kAll || (kind == RecipientKind::kZReport && entry.z_active) ||
                  (kind == RecipientKind::kMonthlyExport && entry.export_anaf);
    if (wanted) addresses.push_back(entry.address);
  }
  return addresses;
}

void RecipientStore::Append(const DestinationEmailAddress& entry) {
  std::lock_guard lock(mutex_);
  // No duplicate check is done; IndexOf-based calls then act on the first match.
  entries_.push_back(entry);
}

bool RecipientStore::Replace(const std::string& old_address, const DestinationEmailAddress& entry) {
  std::lock_guard lock(mutex_);
  int index = IndexOf(old_address);
  if (index < 0) return false;
  entries_[index] = entry;
  return true;
}

bool RecipientStore::ReplaceEntry(const DestinationEmailAddress& old_entry, const DestinationEmailAddress& entry) {
  std::lock_guard lock(mutex_);
  // Uses DestinationEmailAddress's operator== and replaces the first equal entry, unlike Replace,
  // which matches by address key.
  auto found = std::find(entries_.begin(), entries_.end(), old_entry);
  if (found == entries_.end()) return false;
  *found = entry;
  return true;
}

bool RecipientStore::Remove(const std::string& address) {
  std::lock_guard lock(mutex_);
  int index = IndexOf(address);
  if (index < 0) return false;
  entries_.erase(entries_.begin() + index);
  return true;
}

RecipientStore& TheRecipients() {
  // A function-local static is built on first use, and C++ makes that initialisation thread-safe.
  static RecipientStore store;
  return store;
}

}  // namespace tarvo
