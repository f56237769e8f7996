// Any settings.ini a person can leave in the home folder: the store loads it
// (or runs on its defaults, saying why), every key reads, the recipients load
// or fail with a text, and a save keeps every other key's value as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "config/settings.h"
#include "fuzz/fuzz_home.h"
#include "mail/recipients.h"

namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> AllValues() {
  std::map<std::string, std::string> values;
  for (const auto& shown : tarvo::Settings::ConsoleSettings()) {
    tarvo::Setting* setting = tarvo::Settings::Find(shown.key);
    if (setting == nullptr) std::abort();  // every key the console shows is registered
    values[shown.key] = setting->GetValue();
    if (setting->Kind() == tarvo::SettingKind::kNumeric) {
      try {
        (void)setting->GetIntValue();
      } catch (const tarvo::SettingError&) {
        // a value of the wrong form is said, never a crash
      }
    }
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path home = [] {
    tarvo::UseThrowawayHome();
    return tarvo::ProgramHome();
  }();
  std::ofstream(home / "settings.ini", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::string error;
  if (!tarvo::Settings::Init(home, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const auto before = AllValues();
  (void)tarvo::Settings::IsComPortSet();
  tarvo::RecipientStore recipients;
  if (!recipients.Load(error) && error.empty()) std::abort();
  (void)recipients.Addresses();
  const bool readable = tarvo::Settings::FileProblem().empty();
  const bool saved = tarvo::Settings::Save("EMailSubject", "Casa 1", error);
  tarvo::Settings::Release();
  if (!readable || !saved) return 0;
  if (!tarvo::Settings::Init(home, error)) std::abort();
  auto after = AllValues();
  tarvo::Settings::Release();
  if (after["EMailSubject"] != "Casa 1") std::abort();
  after.erase("EMailSubject");
  auto expected = before;
  expected.erase("EMailSubject");
  if (after != expected) std::abort();
  return 0;
}
