// The waits of the scan loop: every one of them ends at once when the loop is
// asked to stop, and the pause between scan cycles also ends as soon as a
// file appears in the scan folder, so a receipt dropped into an idle driver
// starts without waiting for the next poll.
//
// Thread contract: RequestStop and Stopping may be called from any thread;
// Watch, Sleep and SleepUntilNewFile belong to the one waiting thread (the
// scan thread).
#pragma once

#include <atomic>
#include <filesystem>

namespace tarvo {

class ScanWakeup {
 public:
  ScanWakeup();
  ~ScanWakeup();
  ScanWakeup(const ScanWakeup&) = delete;
  ScanWakeup& operator=(const ScanWakeup&) = delete;

  // Starts noticing new files in folder (created, closed after writing or
  // moved in), in place of the folder watched before. False when the folder
  // cannot be watched: the pauses then simply last their full time.
  bool Watch(const std::filesystem::path& folder);
  // False once the watched folder was deleted or moved away (a folder made
  // again under the same name is another folder): until Watch is called
  // again, no file wakes the pause. The loss itself ends a pause.
  bool Watching() const { return watch_ >= 0; }

  void RequestStop();
  bool Stopping() const { return stopping_.load(); }
  const std::atomic<bool>& StopFlag() const { return stopping_; }

  // Both return false when stopping (before or during the wait).
  bool Sleep(int milliseconds);
  // Also returns (true) early when a file event arrived since the last call,
  // including events that arrived while the caller was busy.
  bool SleepUntilNewFile(int milliseconds);

 private:
  bool WaitOn(int milliseconds, bool with_folder);
  void DrainFolderEvents();

  std::atomic<bool> stopping_{false};
  int stop_fd_ = -1;
  int inotify_fd_ = -1;
  int watch_ = -1;
};

}  // namespace tarvo
