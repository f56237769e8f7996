#include "common/home.h"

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

std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return exe.parent_path();
}

}  // namespace tarvo
