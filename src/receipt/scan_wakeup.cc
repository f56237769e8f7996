/*
 * Ends the scan loop's pauses on a stop request or a folder event by polling an eventfd and an
 * inotify descriptor. RequestStop sets the atomic flag and then signals the eventfd. WaitOn
 * rechecks the flag on every round and polls until a deadline on the monotonic clock.
 * DrainFolderEvents empties the inotify queue after a wake-up and clears watch_ when the watched
 * folder goes away.
 */
#include "receipt/scan_wakeup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tarvo {

namespace {
int64_t NowMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
}  // namespace

ScanWakeup::ScanWakeup() { stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

ScanWakeup::~ScanWakeup() {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

bool ScanWakeup::Watch(const std::filesystem::path& folder) {
  if (inotify_fd_ < 0) inotify_fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ < 0) return false;
  if (watch_ >= 0) ::inotify_rm_watch(inotify_fd_, watch_);
  watch_ = ::inotify_add_watch(inotify_fd_, folder.c_str(),
                               IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF);
  return watch_ >= 0;
}

// The eventfd counter is never read, so once written it stays readable and every later poll
// returns at once, leaving the flag check to end the wait.
void ScanWakeup::RequestStop() {
  stopping_ = true;
  uint64_t one = 1;
  if (stop_fd_ >= 0) (void)!::write(stop_fd_, &one, sizeof(one));
}

bool ScanWakeup::Sleep(int milliseconds) { return WaitOn(milliseconds, false); }

bool ScanWakeup::SleepUntilNewFile(int milliseconds) { return WaitOn(milliseconds, true); }

bool ScanWakeup::WaitOn(int milliseconds, bool with_folder) {
  const int64_t deadline = NowMs() + milliseconds;
  while (!Stopping()) {
    int64_t left = deadline - NowMs();
    if (left <= 0) return true;
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    // A plain Sleep leaves inotify out of the poll, so events that arrive meanwhile stay queued
    // and end the next SleepUntilNewFile at once.
    nfds_t count = with_folder && inotify_fd_ >= 0 ? 2 : 1;
    int ready = ::poll(fds, count, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) {
      // Not expected (out of memory at most): keep checking the stop flag in
      // short steps rather than spinning.
      ::usleep(10000);
      continue;
    }
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      DrainFolderEvents();
      return !Stopping();
    }
  }
  return false;
}

void ScanWakeup::DrainFolderEvents() {
  alignas(inotify_event) char buffer[4096];
  ssize_t length;
  while ((length = ::read(inotify_fd_, buffer, sizeof(buffer))) > 0) {
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // len counts the name together with its padding, so each record spans the header plus len
      // bytes.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->wd != watch_ || (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) == 0) continue;
      // A folder moved away keeps its watch: the files dropped under the old
      // name land in whatever takes its place.
      if ((event->mask & IN_MOVE_SELF) != 0) ::inotify_rm_watch(inotify_fd_, watch_);
      watch_ = -1;
    }
  }
}

}  // namespace tarvo
