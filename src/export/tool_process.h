// RunTool: one outside program run to its end or to a time limit, the way the
// export runs its validation tool. The program gets an argument vector (no
// shell, so blanks in paths need no quoting), its own working folder and its
// own process group, and standard input, output and error on /dev/null. When
// the time limit passes, the whole group is stopped (TERM, then KILL after a
// grace period) and reaped, so nothing it started keeps running over the
// folder it worked in. A ToolStop set from another thread ends the run the
// same way before its limit (the program is ending).
//
// Thread contract: RunTool may run on any thread except the main loop's (it
// blocks for up to `limit` plus the grace period). Signals blocked in the
// caller are unblocked in the child. ToolStop::Stop may be called from any
// thread, any number of times.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo {

// A latch: once stopped it stays stopped, so a run that had not started yet
// when the program began to end does not start at all.
class ToolStop {
 public:
  ToolStop();
  ~ToolStop();
  ToolStop(const ToolStop&) = delete;
  ToolStop& operator=(const ToolStop&) = delete;

  void Stop();
  bool Stopped() const;
  // Readable once stopped (RunTool polls it beside the child).
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// How long a stopped tool's group has after TERM before it is killed.
inline constexpr std::chrono::milliseconds kToolGrace{2000};

struct ToolRun {
  enum class Outcome {
    kExited,    // exit_code holds its code; a death by signal is 128 + the signal
    kTimedOut,  // stopped after the limit
    kStopped,   // stopped by its ToolStop, or never started because it was set
    kFailed,    // could not be started or waited for; `error` says why
  };
  Outcome outcome = Outcome::kFailed;
  int exit_code = -1;
  std::string error;
};

// argv[0] without a "/" is looked up in PATH.
ToolRun RunTool(const std::vector<std::string>& argv, const std::filesystem::path& working_folder,
                std::chrono::milliseconds limit,
                std::chrono::milliseconds grace = kToolGrace, const ToolStop* stop = nullptr);

}  // namespace tarvo
