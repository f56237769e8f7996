#include "app/console_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/atomic_file.h"

namespace tarvo {

namespace {

std::filesystem::path LinkPath(const std::filesystem::path& home) { return home / "console.link"; }

// "http://127.0.0.1:4040/" -> 4040; 0 when the URL is not ours.
int PortOf(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return 0;
  return std::atoi(url.c_str() + prefix.size());
}

bool PostRaise(int port, const std::string& token) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string body = "{\"action\":\"raise\"}";
    std::string request = "POST /api/v1/console/action HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nX-Tarvo-Console: " + token + "\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      pollfd wait{fd, POLLIN, 0};
      char answer[64] = {};
      ok = ::poll(&wait, 1, 3000) == 1 && ::read(fd, answer, sizeof answer - 1) > 0 &&
           std::string(answer).find(" 200 ") != std::string::npos;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool WriteConsoleLink(const std::filesystem::path& home, const std::string& url, const std::string& token,
                      std::string& error) {
  return WriteFileAtomically(LinkPath(home), url + "\n" + token + "\n", 0600, error);
}

void RemoveConsoleLink(const std::filesystem::path& home) {
  std::error_code ec;
  std::filesystem::remove(LinkPath(home), ec);
}

bool RaiseRunningConsole(const std::filesystem::path& home, std::string& url) {
  std::ifstream file(LinkPath(home));
  std::string token;
  if (!std::getline(file, url) || !std::getline(file, token)) {
    url.clear();
    return false;
  }
  int port = PortOf(url);
  return port > 0 && PostRaise(port, token);
}

}  // namespace tarvo
