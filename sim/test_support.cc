/*
 * Test helpers that run the simulator as a child process and talk to it. SimProcess forks the
 * binary with a state file and link in its folder. It reads the slave path and the control socket
 * path from the child's first two stdout lines, and sends each control request over a new Unix
 * socket connection. Stop, also run by the destructor, terminates and reaps the child. A fixed
 * list of setup commands for a sample shop is kept here too.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace devsim::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Reads one byte at a time so nothing past the newline is consumed, polling in 100 ms slices. It
// throws with the partial line on timeout or when the stream ends.
std::string ReadLineFrom(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  throw std::runtime_error("no line from the simulator: " + line);
}

}  // namespace

std::string MakeTempFolder() {
  // mkdtemp replaces the XXXXXX in place, so the returned string is the created folder.
  char pattern[] = "/tmp/devsim-test-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

SimProcess::SimProcess(std::vector<std::string> extra_args, std::string folder)
    : folder_(folder.empty() ? MakeTempFolder() : std::move(folder)) {
  // state_path() and link() depend on folder_, which the initialiser list has already set.
  std::vector<std::string> args{TARVO_DEVSIM_PATH, "--state", state_path(), "--link", link()};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends from surviving exec, while the dup2 copy on stdout has no
  // close-on-exec flag, so only stdout reaches the simulator.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  stdout_fd_ = pipe_fds[0];
  slave_path_ = ReadLineFrom(stdout_fd_, std::chrono::seconds(20));
  std::string control_line = ReadLineFrom(stdout_fd_, std::chrono::seconds(20));
  // The second line is read as "<word> <path>", and everything after the first space is the socket
  // path.
  control_path_ = control_line.substr(control_line.find(' ') + 1);
}

SimProcess::~SimProcess() { Stop(); }

// SIGTERM followed by a blocking wait, so the child is reaped before the pipe closes. A second
// call does nothing, because both members are reset.
void SimProcess::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
}

nlohmann::json SimProcess::Control(const nlohmann::json& request) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, control_path_.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to " + control_path_);
  }
  // One request per connection, ended by a newline; the answer is likewise one line.
  std::string line = request.dump() + "\n";
  ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  std::string answer;
  // On timeout the socket is closed before the error propagates.
  try {
    answer = ReadLineFrom(fd, std::chrono::seconds(20));
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return nlohmann::json::parse(answer);
}

std::vector<nlohmann::json> SimProcess::Documents() {
  auto roll = Control({{"op", "roll"}});
  return roll.at("documents").get<std::vector<nlohmann::json>>();
}

}  // namespace devsim::testing

namespace devsim::testing {

// Built once on first use and returned by reference to the same vector on every call.
const std::vector<Command>& SampleShopSetup() {
  static const std::vector<Command> kSetup = {
      {196, "P1,BUC\t3,"},
      {196, "P2,KG\t3,"},
      {131, "P1,Dept.1\nA,0,9,1"},
      {131, "P2,Dept.2\nB,0,9,1"},
      {131, "P5,Dept.5\n ,0,9,1"},
      {107, "PA1,2.50,PAINE\n,1"},
      {107, "PA2,3.00,APA, PLATA\n,2"},
  };
  return kSetup;
}

}  // namespace devsim::testing
