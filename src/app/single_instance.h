// One resident program per home folder: a lock file held for the life of
// the process. Thread contract: used once, on the main thread, at start-up.
#pragma once

#include <filesystem>

namespace tarvo {

class SingleInstanceLock {
 public:
  SingleInstanceLock() = default;
  ~SingleInstanceLock();
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

  // False when another process holds the home folder's lock.
  bool Acquire(const std::filesystem::path& home);

 private:
  int fd_ = -1;
};

}  // namespace tarvo
