/*
 * Replaces files atomically. WriteFileAtomically creates a uniquely named temporary beside the
 * target, gives it the group and mode, fills it through WriteAll, then fsyncs, closes and renames
 * it over the target. After that, SyncFolder makes the rename durable. The overloads without a
 * group pass kNoGroup, and the string-error overloads turn the failing step's errno into text with
 * the path. IsAtomicWriteTemporary recognises the names such a temporary leaves behind.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/file_group.h"

namespace tarvo {

bool WriteAll(int fd, std::string_view contents) {
  const char* data = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    // An interrupted write retries the same chunk.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write that accepts no bytes is reported as ENOSPC, so the caller still finds a reason in
      // errno.
      if (written == 0) errno = ENOSPC;
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}

namespace {
constexpr std::string_view kTemporaryPattern = ".tmp-XXXXXX";
}  // namespace

bool IsAtomicWriteTemporary(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // e.g. "settings.ini.tmp-a1B2c3": the 11-character suffix must begin with ".tmp-", and the name
  // must be longer than the suffix alone.
  const size_t marker = name.size() >= kTemporaryPattern.size() ? name.size() - kTemporaryPattern.size() : 0;
  return name.size() > kTemporaryPattern.size() && name.compare(marker, 5, ".tmp-") == 0;
}

void SyncFolder(const std::filesystem::path& folder) {
  int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode,
                         int& failed_errno) {
  return WriteFileAtomically(path, contents, mode, kNoGroup, failed_errno);
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode, gid_t group,
                         int& failed_errno) {
  std::string temp = path.string() + std::string(kTemporaryPattern);
  int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    failed_errno = errno;
    return false;
  }
  GiveGroup(fd, group);
  bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, contents) && ::fsync(fd) == 0;
  // errno is saved before close, which may overwrite it; a close failure replaces that reason only
  // when the earlier steps had succeeded.
  int saved_errno = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    saved_errno = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    saved_errno = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    failed_errno = saved_errno;
    return false;
  }
  SyncFolder(path.parent_path());
  return true;
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode,
                         std::string& error) {
  return WriteFileAtomically(path, contents, mode, kNoGroup, error);
}

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode, gid_t group,
                         std::string& error) {
  int failed_errno = 0;
  if (WriteFileAtomically(path, contents, mode, group, failed_errno)) return true;
  error = std::string(std::strerror(failed_errno)) + " (" + path.string() + ")";
  return false;
}

}  // namespace tarvo
