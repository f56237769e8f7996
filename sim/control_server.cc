/*
 * Serves the simulator's control socket. Start binds a UNIX stream socket. Run then polls the
 * listening socket and every client until Stop is called: Accept adds clients, Serve reads bytes
 * and splits them into newline-ended requests, and Answer turns each request into one JSON reply
 * line through the simulator. Each client keeps its unfinished line in its own pending buffer
 * between reads. Start must succeed before Run is called, and the destructor removes the socket
 * file only when Start got a listening descriptor.
 */
#include "control_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devsim {
namespace {

// Run re-checks stopping_ at least this often, so Stop takes effect within about 100 ms even when
// no client sends anything.
constexpr int kPollIntervalMs = 100;
// A client whose buffered text grows past 1 MiB is dropped, so a sender that never ends a line
// cannot grow memory without bound.
constexpr size_t kMaxRequestBytes = 1 << 20;

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a vanished peer show up as an error instead of a SIGPIPE that would end
    // the process.
    ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte send or any error other than EINTR means the client can no longer be written to.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ControlServer::ControlServer(Simulator& simulator, std::string socket_path)
    : simulator_(simulator), socket_path_(std::move(socket_path)) {}

ControlServer::~ControlServer() {
  for (auto& client : clients_) ::close(client.fd);
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
  }
}

bool ControlServer::Start(std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path needs room for the terminating NUL, so a path of sun_path's size or longer is refused
  // rather than cut short.
  if (socket_path_.size() >= sizeof address.sun_path) {
    error = "control socket path too long: " + socket_path_;
    return false;
  }
  // The copy fits because of the length check above. A leftover file at the path is then unlinked,
  // because bind fails on an existing path.
  std::strcpy(address.sun_path, socket_path_.c_str());
  ::unlink(socket_path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    error = socket_path_ + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

void ControlServer::Run() {
  while (!stopping_) {
    // The poll list is rebuilt on every pass. fds[0] is the listener and fds[i + 1] is
    // clients_[i].
    std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
    for (const auto& client : clients_) fds.push_back({client.fd, POLLIN, 0});
    // A timeout or an interrupted poll just goes round again to re-check stopping_.
    if (::poll(fds.data(), fds.size(), kPollIntervalMs) <= 0) continue;
    // Only the clients that were polled are served; a new one joins after.
    for (size_t i = fds.size() - 1; i-- > 0;) {
      // The walk runs backwards so that erasing clients_[i] shifts only entries that have already
      // been visited.
      if (!(fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (!Serve(clients_[i])) {
        ::close(clients_[i].fd);
        clients_.erase(clients_.begin() + static_cast<long>(i));
      }
    }
    // Accepting only after the loop keeps clients_ aligned with fds while clients are being
    // served.
    if (fds[0].revents & POLLIN) Accept();
  }
}

void ControlServer::Accept() {
  int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) clients_.push_back(Client{fd, ""});
}

bool ControlServer::Serve(Client& client) {
  char buffer[4096];
  ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
  // Zero means the peer closed the connection; negative is a read error. Either way the caller
  // closes the client and erases it.
  if (n <= 0) return false;
  client.pending.append(buffer, static_cast<size_t>(n));
  // This is checked before any lines are split off, so one large read that pushes the buffer past
  // the cap drops the client even if the buffer holds complete lines.
  if (client.pending.size() > kMaxRequestBytes) return false;
  size_t line_end;
  while ((line_end = client.pending.find('\n')) != std::string::npos) {
    std::string line = client.pending.substr(0, line_end);
    client.pending.erase(0, line_end + 1);
    // Lines made only of blanks, tabs or CR get no answer.
    if (line.find_first_not_of(" \r\t") == std::string::npos) continue;
    // Answers are written in the same order as the request lines.
    if (!WriteAll(client.fd, Answer(line) + "\n")) return false;
  }
  return true;
}

std::string ControlServer::Answer(const std::string& line) {
  nlohmann::json answer;
  try {
    auto request = nlohmann::json::parse(line);
    answer = request.is_object() ? simulator_.Control(request)
                                 : nlohmann::json{{"ok", false}, {"error", "request must be an object"}};
  } catch (const std::exception& e) {
    answer = {{"ok", false}, {"error", e.what()}};
  }
  // The dump uses no indentation, so the answer stays on one line. Invalid UTF-8 is replaced
  // instead of making dump throw.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace devsim
