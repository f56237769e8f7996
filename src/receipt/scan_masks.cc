/*
 * Turns the ExtensiiBon setting into fnmatch masks and picks the next receipt file from a folder.
 * BuildScanMasks trims and splits the setting, normalises each item and falls back to the default
 * masks. FindReceiptFile lists the folder once per call, then tries the masks in order against the
 * sorted names using MatchesScanMask.
 */
#include "receipt/scan_masks.h"

#include <fnmatch.h>

#include <algorithm>

#include "common/text.h"

namespace tarvo {

namespace {
constexpr std::string_view kDefaultMasks = "*.bon;*.inp";

// Callers pass a trimmed, non-empty item, which front() needs: "bon" has no dot and becomes
// "*.bon", ".txt" becomes "*.txt", and anything else with a dot, such as "a?c.x", stays as
// written.
std::string MaskFromItem(const std::string& item) {
  if (item.find('.') == std::string::npos) return "*." + item;
  if (item.front() == '.') return "*" + item;
  return item;
}

// Regular, visible files of the folder, sorted by name.
std::vector<std::string> CandidateNames(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    std::error_code status_ec;
    // directory_entry::is_regular_file follows links, so the is_symlink test is what drops a link
    // to a regular file; an entry whose status cannot be read counts as not regular and is
    // skipped.
    if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}
}  // namespace

std::vector<std::string> BuildScanMasks(std::string_view extensii_bon) {
  std::string setting = Trim(extensii_bon);
  if (setting.empty()) setting = kDefaultMasks;
  std::vector<std::string> masks;
  for (const auto& raw : Split(setting, ';')) {
    std::string item = Trim(raw);
    if (!item.empty()) masks.push_back(MaskFromItem(item));
  }
  // A setting of separators alone would make the driver take no file at all.
  if (masks.empty()) return BuildScanMasks(kDefaultMasks);
  return masks;
}

bool HasUsableScanMask(std::string_view extensii_bon) {
  for (const auto& raw : Split(std::string(extensii_bon), ';')) {
    if (!Trim(raw).empty()) return true;
  }
  return false;
}

bool MatchesScanMask(const std::string& file_name, const std::string& mask) {
  // Only "*" and "?" are wildcards: a "[" in a mask is an ordinary letter.
  std::string pattern = ReplaceAll(mask, "[", "[[]");
  // FNM_NOESCAPE keeps a backslash as an ordinary character, so "x\y.bon" matches only itself; the
  // result is true only when fnmatch returns 0.
  return ::fnmatch(pattern.c_str(), file_name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

std::filesystem::path FindReceiptFile(const std::filesystem::path& folder, const std::vector<std::string>& masks) {
  std::vector<std::string> names = CandidateNames(folder);
  // Masks form the outer loop, so with "*.bon;*.inp" and the files a.inp and b.bon the answer is
  // b.bon, even though a.inp sorts first.
  for (const auto& mask : masks) {
    for (const auto& name : names) {
      if (MatchesScanMask(name, mask)) return folder / name;
    }
  }
  return {};
}

}  // namespace tarvo
