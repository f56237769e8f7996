/*
 * Keeps one process per home through an exclusive, non-blocking flock on tarvo.lock, held as long
 * as fd_ stays open; Release and the destructor close it.
 */
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo {

SingleInstanceLock::~SingleInstanceLock() { Release(); }

void SingleInstanceLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

SingleInstanceLock::Result SingleInstanceLock::Acquire(const std::filesystem::path& home, std::string& error) {
  std::filesystem::path path = home / "tarvo.lock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) {
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return Result::kFailed;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return Result::kAcquired;
  int lock_errno = errno;
  ::close(fd_);
  fd_ = -1;
  // Only EWOULDBLOCK means another holder. On any failure the descriptor is closed, so fd_ is -1
  // again.
  if (lock_errno == EWOULDBLOCK) return Result::kHeldByAnother;
  error = "cannot lock " + path.string() + ": " + std::strerror(lock_errno);
  return Result::kFailed;
}

}  // namespace tarvo
