/*
 * Lists serial port paths: /dev entries with a known tty prefix and a device link under
 * /sys/class/tty, plus matches of the extra glob patterns, sorted in natural order without
 * duplicates. The patterns live in a mutex-guarded global that ListSerialPorts copies under the
 * lock before it globs.
 */
#include "device/serial_port_list.h"

#include <glob.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

#include "common/text.h"

namespace tarvo {

namespace {

std::mutex globs_mutex;
std::vector<std::string> extra_globs;

constexpr const char* kPortPrefixes[] = {"ttyS", "ttyUSB", "ttyACM", "ttyAMA", "rfcomm"};

bool IsSerialDeviceName(const std::string& name) {
  for (const char* prefix : kPortPrefixes) {
    if (StartsWith(name, prefix)) return true;
  }
  return false;
}

// The kernel lists a tty for every possible 8250 port; only those with a
// device behind them are real.
bool HasDriver(const std::string& name) {
  std::error_code ec;
  return std::filesystem::exists("/sys/class/tty/" + name + "/device", ec);
}

std::vector<std::string> GlobMatches(const std::string& pattern) {
  std::vector<std::string> matches;
  glob_t result{};
  // No match leaves the list empty; globfree still runs on the zeroed result.
  if (::glob(pattern.c_str(), 0, nullptr, &result) == 0) {
    for (size_t i = 0; i < result.gl_pathc; ++i) matches.emplace_back(result.gl_pathv[i]);
  }
  ::globfree(&result);
  return matches;
}

}  // namespace

void SetExtraPortGlobs(std::vector<std::string> globs) {
  std::lock_guard lock(globs_mutex);
  extra_globs = std::move(globs);
}

bool PortNameLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t i_end = i, j_end = j;
      while (i_end < a.size() && std::isdigit(static_cast<unsigned char>(a[i_end]))) ++i_end;
      while (j_end < b.size() && std::isdigit(static_cast<unsigned char>(b[j_end]))) ++j_end;
      std::string na = a.substr(i, i_end - i), nb = b.substr(j, j_end - j);
      // Leading zeros go, but one digit always stays: 007 becomes 7 and 000 becomes 0.
      na.erase(0, std::min(na.find_first_not_of('0'), na.size() - 1));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size() - 1));
      // A shorter digit run is the smaller number, so ttyS2 sorts before ttyS10; runs of equal
      // length compare as text.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = i_end;
      j = j_end;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // When one side runs out, the one with fewer characters left sorts first, so ttyS comes before
  // ttyS1; equal names give false.
  return a.size() - i < b.size() - j;
}

std::vector<std::string> ListSerialPorts() {
  std::vector<std::string> ports;
  std::error_code ec;
  // The error_code form turns a missing /dev into an empty scan rather than an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    std::string name = entry.path().filename().string();
    if (IsSerialDeviceName(name) && HasDriver(name)) ports.push_back(entry.path().string());
  }
  std::vector<std::string> globs;
  {
    std::lock_guard lock(globs_mutex);
    globs = extra_globs;
  }
  for (const auto& pattern : globs) {
    for (auto& match : GlobMatches(pattern)) ports.push_back(std::move(match));
  }
  std::sort(ports.begin(), ports.end(), PortNameLess);
  // A path matched twice lies next to itself after sorting, so unique drops the copy.
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

}  // namespace tarvo
