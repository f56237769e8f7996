/*
 * Reads the device state from a JSON file and writes it back so a crash leaves either the old or
 * the new file. The text goes to a temporary file that is flushed to disk and renamed over the old
 * one, and then the folder itself is flushed.
 */
#include "state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace devsim {
namespace {

// Loops over partial writes and retries when interrupted; a write of zero bytes counts as failure.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void SyncFolder(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent, so the current directory is synced instead.
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

std::optional<DeviceState> LoadDeviceState(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  try {
    return nlohmann::json::parse(text.str()).get<DeviceState>();
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read device state " + path + ": " + e.what());
  }
}

bool SaveDeviceState(const std::string& path, const DeviceState& state, std::string& error) {
  const std::string temporary = path + ".tmp";
  // dump(1) indents nested values by one space per level.
  const std::string text = nlohmann::json(state).dump(1) + "\n";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = temporary + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  // close is attempted even after a failed write or fsync, so the descriptor is not leaked, and a
  // failing close also fails the save.
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    error = path + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  SyncFolder(path);
  return true;
}

}  // namespace devsim
