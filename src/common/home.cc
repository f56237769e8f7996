#include "common/home.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace tarvo {

namespace {
std::filesystem::path& HomeStorage() {
  static std::filesystem::path home = ExecutableFolder();
  return home;
}
}  // namespace

void SetProgramHome(const std::filesystem::path& home) { HomeStorage() = home; }

const std::filesystem::path& ProgramHome() { return HomeStorage(); }

bool MakeHomeFolder(const std::filesystem::path& home, std::string& error) {
  std::error_code ec;
  auto status = std::filesystem::status(home, ec);
  if (std::filesystem::is_directory(status)) return true;
  if (std::filesystem::exists(status)) {
    error = "the home folder " + home.string() + " exists but is not a folder";
    return false;
  }
  std::filesystem::path parent = home.parent_path();
  if (!parent.empty() && !std::filesystem::create_directories(parent, ec) && ec) {
    error = "cannot make the home folder " + home.string() + ": " + parent.string() + ": " + ec.message();
    return false;
  }
  // settings.ini may hold passwords: the folder is private to the program's user.
  if (::mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make the home folder " + home.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!std::filesystem::is_directory(home, ec)) {
    error = "the home folder " + home.string() + " exists but is not a folder";
    return false;
  }
  return true;
}

std::filesystem::path RunningExecutable() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::filesystem::path ExecutableFolder() {
  std::filesystem::path exe = RunningExecutable();
  std::error_code ec;
  if (exe.empty()) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

}  // namespace tarvo
