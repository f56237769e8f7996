// One resident program per home folder: a lock file held for the life of
// the process. Thread contract: used once, on the main thread, at start-up.
#pragma once

#include <filesystem>
#include <string>

namespace tarvo {

class SingleInstanceLock {
 public:
  SingleInstanceLock() = default;
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  enum class Result { kAcquired, kHeldByAnother, kFailed };
  // kHeldByAnother only when another process really holds the home folder's
  // lock; kFailed (with the reason) when the lock file cannot be opened.
  Result Acquire(const std::filesystem::path& home, std::string& error);

 private:
  int fd_ = -1;
};

}  // namespace tarvo
