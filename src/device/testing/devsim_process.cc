/*
 * Runs the device simulator as a child process, with its state file and port link in a temporary
 * folder, and exchanges one-line JSON requests with it over a Unix socket. The constructor reads
 * two stdout lines, the slave path and then "control <socket path>", and connects; any failed step
 * returns early and leaves Started false. The destructor closes the socket, then terminates and
 * reaps the child.
 */
#include "device/testing/devsim_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace tarvo::testing {

DevSimProcess::DevSimProcess(const std::string& devsim_path, const std::vector<std::string>& extra_args) {
  std::string state = (folder_.path() / "state.json").string();
  std::string link = (folder_.path() / "ttyFISCAL").string();
  std::vector<std::string> args = {devsim_path, "--state", state, "--link", link};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  int out[2];
  // A pipe failure returns before forking, leaving pid_ at -1 so the destructor signals nothing.
  if (pipe(out) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails; the parent then reads end of file and the constructor gives
    // up.
    _exit(127);
  }
  close(out[1]);
  stdout_fd_ = out[0];
  std::string slave = ReadLine(stdout_fd_, stdout_buffer_);
  std::string control = ReadLine(stdout_fd_, stdout_buffer_);
  const std::string prefix = "control ";
  if (slave.empty() || control.rfind(prefix, 0) != 0) return;
  control = control.substr(prefix.size());
  control_fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, control.c_str(), sizeof(address.sun_path) - 1);
  if (connect(control_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(control_fd_);
    control_fd_ = -1;
    return;
  }
  link_ = link;
}

DevSimProcess::~DevSimProcess() {
  if (control_fd_ >= 0) close(control_fd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

// A line from fd, waiting at most 20 s for it (a simulator that does not start
// fails the test instead of hanging it).
std::string DevSimProcess::ReadLine(int fd, std::string& pending) {
  while (true) {
    size_t newline = pending.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      return line;
    }
    pollfd pfd = {fd, POLLIN, 0};
    // The 20 s limit applies to each wait for more bytes, and a timeout or end of file returns an
    // empty string.
    if (poll(&pfd, 1, 20000) <= 0) return "";
    char buffer[4096];
    ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got <= 0) return "";
    pending.append(buffer, static_cast<size_t>(got));
  }
}

nlohmann::json DevSimProcess::Control(const nlohmann::json& request) {
  std::string line = request.dump() + "\n";
  if (write(control_fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
  std::string answer = ReadLine(control_fd_, control_buffer_);
  // Parsing with exceptions off turns an unreadable answer into a discarded value; a failed write
  // or an empty answer gives null.
  return answer.empty() ? nlohmann::json() : nlohmann::json::parse(answer, nullptr, false);
}

}  // namespace tarvo::testing
