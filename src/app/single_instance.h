// One resident program per home folder: a lock file held for the life of
// the process. Thread contract: used on the main thread, at start-up and at the end.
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
  // Lets another copy (the program restarted after an update) take the lock.
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace tarvo
