/*
 * Keeps the console.link file in the home folder and uses it to reach a running copy.
 * WriteConsoleLink stores the URL and token on two lines, atomically and with mode 0640.
 * ReadConsoleLink reads it back, sorting failures by errno into missing, not allowed, unreadable
 * or malformed. RaiseRunningConsole takes the port from the URL and posts one raise action to the
 * loopback console with the token. It counts as done only on a 200 answer within three seconds.
 */
#include "app/console_link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/text.h"

namespace tarvo {

namespace {

// The program's user and its group: the operator's account joins the group.
constexpr mode_t kLinkMode = 0640;

// "http://127.0.0.1:4040/" -> 4040; 0 when the URL is not ours.
int PortOf(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  // rfind at position 0 is a prefix test.
  if (url.rfind(prefix, 0) != 0) return 0;
  int port = 0;
  const size_t end = url.find('/', prefix.size());
  if (end == std::string::npos || !ParseInt32(url.substr(prefix.size(), end - prefix.size()), port)) return 0;
  // Ports outside 1..65535 give 0, which the callers treat as no console.
  return port > 0 && port < 65536 ? port : 0;
}

bool PostRaise(int port, const std::string& token) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The address is always loopback; only the port comes from the file.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string body = "{\"action\":\"raise\"}";
    std::string request = "POST /api/v1/console/action HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nX-Tarvo-Console: " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // A partial send counts as failure. MSG_NOSIGNAL keeps a peer that has closed from raising
    // SIGPIPE.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      pollfd wait{fd, POLLIN, 0};
      char answer[64] = {};
      // Only the first read of at most 63 bytes is checked, which holds the status line. For
      // example, "HTTP/1.1 200 OK" contains " 200 ".
      ok = ::poll(&wait, 1, 3000) == 1 && ::read(fd, answer, sizeof answer - 1) > 0 &&
           std::string(answer).find(" 200 ") != std::string::npos;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::filesystem::path ConsoleLinkPath(const std::filesystem::path& home) { return home / "console.link"; }

bool WriteConsoleLink(const std::filesystem::path& home, const ConsoleLink& link, std::string& error) {
  return WriteFileAtomically(ConsoleLinkPath(home), link.url + "\n" + link.token + "\n", kLinkMode, error);
}

void RemoveConsoleLink(const std::filesystem::path& home) {
  std::error_code ec;
  std::filesystem::remove(ConsoleLinkPath(home), ec);
}

ConsoleLinkRead ReadConsoleLink(const std::filesystem::path& home, ConsoleLink& link, std::string& error) {
  const std::filesystem::path path = ConsoleLinkPath(home);
  // Opened here rather than through a stream: the caller tells the operator
  // apart by the system's reason (not there, or not for this account).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int failed = errno;
    error = "cannot read " + path.string() + ": " + std::strerror(failed);
    if (failed == ENOENT || failed == ENOTDIR) return ConsoleLinkRead::kMissing;
    if (failed == EACCES || failed == EPERM) return ConsoleLinkRead::kNotAllowed;
    return ConsoleLinkRead::kUnreadable;
  }
  std::string text;
  char buffer[512];
  ssize_t got = 0;
  while (text.size() < 4096 && (got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
  // errno is kept before close, which may overwrite it.
  const int failed = errno;
  ::close(fd);
  if (got < 0) {
    error = "cannot read " + path.string() + ": " + std::strerror(failed);
    return ConsoleLinkRead::kUnreadable;
  }
  const std::vector<std::string> lines = SplitLines(text);
  // Malformed means fewer than two lines, a first line that PortOf rejects, or an empty token.
  if (lines.size() < 2 || PortOf(lines[0]) == 0 || lines[1].empty()) {
    error = path.string() + " does not hold a console address";
    return ConsoleLinkRead::kMalformed;
  }
  link = ConsoleLink{lines[0], lines[1]};
  return ConsoleLinkRead::kRead;
}

bool RaiseRunningConsole(const ConsoleLink& link) {
  const int port = PortOf(link.url);
  return port > 0 && PostRaise(port, link.token);
}

}  // namespace tarvo
