#include "export/tool_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarvo {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

std::string ErrnoText(int number) { return std::strerror(number); }

// The executable execv will run: a name with a slash as it is, else the
// first executable file of that name along PATH.
bool ResolveProgram(const std::string& name, std::string& path, std::string& error) {
  if (name.find('/') != std::string::npos) {
    path = name;
    return true;
  }
  const char* search = std::getenv("PATH");
  std::string list = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string folder = end > start ? list.substr(start, end - start) : ".";
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) {
      path = candidate;
      return true;
    }
    start = end + 1;
  }
  error = name + ": " + ErrnoText(ENOENT);
  return false;
}

// Child side of the fork: only async-signal-safe calls until execv. A failure
// is written as its errno to `report` (close-on-exec, so a successful execv
// closes it with nothing written).
[[noreturn]] void RunChild(const char* program, char* const* argv, const char* folder, int report) {
  ::setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  const int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd >= 0) {
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
  }
  if (::chdir(folder) == 0) ::execv(program, argv);
  const int number = errno;
  [[maybe_unused]] ssize_t written = ::write(report, &number, sizeof number);
  ::_exit(127);
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && ::poll(&p, 1, 0) > 0;
}

int PidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

enum class Wait { kEnded, kLimit, kStopped };

// Waits until the child has ended (it stays a zombie, so its group id cannot
// be reused yet), `limit` passes or `stop_fd` (-1: none) becomes readable.
Wait WaitForExit(int pid_fd, pid_t pid, milliseconds limit, int stop_fd) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Wait::kLimit;
    if (pid_fd >= 0) {
      pollfd p[2] = {{pid_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      const int ready = ::poll(p, stop_fd >= 0 ? 2 : 1, static_cast<int>(left.count()));
      if (ready > 0) return p[0].revents != 0 ? Wait::kEnded : Wait::kStopped;
      if (ready < 0 && errno != EINTR) return Wait::kLimit;
      continue;
    }
    // Without pidfd (old kernels): look every 20 ms without reaping.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      return Wait::kEnded;
    }
    if (Readable(stop_fd)) return Wait::kStopped;
    ::poll(nullptr, 0, 20);
  }
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ToolStop::ToolStop() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ToolStop::~ToolStop() {
  if (fd_ >= 0) ::close(fd_);
}

void ToolStop::Stop() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(fd_, &one, sizeof one);
}

bool ToolStop::Stopped() const { return Readable(fd_); }

ToolRun RunTool(const std::vector<std::string>& argv, const fs::path& working_folder, milliseconds limit,
                milliseconds grace, const ToolStop* stop) {
  ToolRun run;
  if (stop != nullptr && stop->Stopped()) {
    run.outcome = ToolRun::Outcome::kStopped;
    run.error = "stopped before it started";
    return run;
  }
  std::string program;
  if (argv.empty() || !ResolveProgram(argv[0], program, run.error)) {
    if (argv.empty()) run.error = "no program";
    return run;
  }
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::string folder = working_folder.string();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    run.error = ErrnoText(errno);
    return run;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    run.error = ErrnoText(errno);
    ::close(report[0]);
    ::close(report[1]);
    return run;
  }
  if (pid == 0) RunChild(program.c_str(), args.data(), folder.c_str(), report[1]);
  // Set here as well: a kill of the group must not miss a child that has
  // not reached its own setpgid yet.
  ::setpgid(pid, pid);
  ::close(report[1]);
  int child_errno = 0;
  const bool exec_failed = ::read(report[0], &child_errno, sizeof child_errno) == sizeof child_errno;
  ::close(report[0]);
  if (exec_failed) {
    Reap(pid);
    run.error = program + ": " + ErrnoText(child_errno);
    return run;
  }

  const int pid_fd = PidFd(pid);
  const int stop_fd = stop != nullptr ? stop->Fd() : -1;
  const Wait waited = WaitForExit(pid_fd, pid, limit, stop_fd);
  if (waited == Wait::kEnded) {
    run.outcome = ToolRun::Outcome::kExited;
  } else {
    ::kill(-pid, SIGTERM);
    WaitForExit(pid_fd, pid, grace, -1);
    run.outcome = waited == Wait::kStopped ? ToolRun::Outcome::kStopped : ToolRun::Outcome::kTimedOut;
  }
  // The leader is a zombie or still running here, so the group id is still
  // ours: whatever it left behind goes with it.
  ::kill(-pid, SIGKILL);
  if (pid_fd >= 0) ::close(pid_fd);
  const int code = Reap(pid);
  if (run.outcome == ToolRun::Outcome::kExited) run.exit_code = code;
  return run;
}

}  // namespace tarvo
