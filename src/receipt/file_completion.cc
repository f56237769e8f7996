/*
 * Decides whether a file is finished, first by trying a Linux read lease, which the kernel refuses
 * while any writer holds the file open. When no lease answer is possible, it compares size and
 * modification time across two stat looks separated by the caller's wait.
 */
#include "receipt/file_completion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvo {

namespace {

enum class LeaseAnswer { kNoWriter, kWriterOpen, kUnavailable };

LeaseAnswer TryReadLease(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from blocking, and O_NOFOLLOW refuses a symbolic link. Either
  // failure counts as unavailable and leads to the stat looks.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) return LeaseAnswer::kUnavailable;
  LeaseAnswer answer = LeaseAnswer::kNoWriter;
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) {
    answer = errno == EAGAIN ? LeaseAnswer::kWriterOpen : LeaseAnswer::kUnavailable;
  } else {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
  }
  ::close(fd);
  return answer;
}

struct Look {
  bool ok = false;
  off_t size = 0;
  timespec modified{};
  // A failed look never compares equal, not even to itself, so a failed stat can never count as a
  // stable file.
  bool operator==(const Look& other) const {
    return ok && other.ok && size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

Look LookAt(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, st.st_size, st.st_mtim};
}

}  // namespace

FileCompletion CheckFileCompletion(const std::filesystem::path& path, int stable_look_ms, const CompletionWait& wait,
                                   CompletionCheck check) {
  if (check == CompletionCheck::kLeaseFirst) {
    LeaseAnswer lease = TryReadLease(path);
    if (lease == LeaseAnswer::kNoWriter) return FileCompletion::kComplete;
    if (lease == LeaseAnswer::kWriterOpen) return FileCompletion::kBeingWritten;
  }
  Look first = LookAt(path);
  if (!first.ok || !wait(stable_look_ms)) return FileCompletion::kUnknown;
  Look second = LookAt(path);
  if (!second.ok) return FileCompletion::kUnknown;
  return second == first ? FileCompletion::kComplete : FileCompletion::kBeingWritten;
}

}  // namespace tarvo
