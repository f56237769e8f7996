// Test support for the modes and groups the program gives what it writes
// where others read it: a group the test process may give a file other than
// the one its files get anyway, so that a file carrying it shows the program
// gave it. One test thread; header-only.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

namespace tarvo::testing {

// Root may give any group; anyone else one of its other groups. None: the
// group part of a test has nothing to show.
inline std::optional<gid_t> GivableOtherGroup() {
  if (::geteuid() == 0) return static_cast<gid_t>(4242);
  int count = ::getgroups(0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(count > 0 ? count : 0));
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i) {
    if (groups[static_cast<size_t>(i)] != ::getegid()) return groups[static_cast<size_t>(i)];
  }
  return std::nullopt;
}

struct Access {
  mode_t mode;
  gid_t group;
  bool operator==(const Access&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Access& access) {
  return out << "mode 0" << std::oct << access.mode << std::dec << ", group " << access.group;
}

// The mode bits and group of what is at path (a link itself, not its target).
inline Access AccessOf(const std::filesystem::path& path) {
  struct stat st{};
  ::lstat(path.c_str(), &st);
  return {static_cast<mode_t>(st.st_mode & 07777), st.st_gid};
}

// Makes the umask 0 while it lives, so that a mode seen is the one the
// program asked for.
class NoUmask {
 public:
  NoUmask() : old_(::umask(0)) {}
  ~NoUmask() { ::umask(old_); }
  NoUmask(const NoUmask&) = delete;
  NoUmask& operator=(const NoUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace tarvo::testing
