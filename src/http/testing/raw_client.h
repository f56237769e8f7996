// Test support: a byte-exact HTTP client on loopback, so tests can send what
// a library client would refuse to (odd methods, oversized bodies, half
// requests) and see the raw answer.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace tarvo::testing_http {

inline int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the peer closes; closes the socket.
inline std::string ReadAll(int fd) {
  std::string answer;
  char buffer[8192];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return answer;
}

// Sends all of `text`; false when the peer has closed or reset.
inline bool SendAll(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    ssize_t put = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return false;
    sent += static_cast<size_t>(put);
  }
  return true;
}

// Sends the request (which should ask to close) and returns everything answered.
inline std::string Exchange(int port, const std::string& request) {
  int fd = Connect(port);
  if (fd < 0) return "";
  SendAll(fd, request);
  return ReadAll(fd);
}

// A client that sends its request a byte at a time, or not at all, as a
// slow or hostile one would.
struct SlowClient {
  int fd = -1;
  std::string trickle;  // still to send, one byte per step
  bool closed = false;  // the server has closed or reset the connection
  std::string answer;   // whatever the server sent before that
};

// Connects and sends `at_once` at once; `trickle` is left for
// TrickleUntilClosed. fd is -1 when the connection failed.
inline SlowClient OpenSlowClient(int port, const std::string& at_once, const std::string& trickle) {
  SlowClient client;
  client.fd = Connect(port);
  client.trickle = trickle;
  if (client.fd >= 0 && !SendAll(client.fd, at_once)) client.closed = true;
  return client;
}

// Reads what is waiting on a client whose socket polled readable; marks it
// closed on the end of the stream or an error.
inline void ReadSlowClient(SlowClient& client) {
  char buffer[4096];
  ssize_t got = ::recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got > 0) {
    client.answer.append(buffer, static_cast<size_t>(got));
  } else if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    client.closed = true;
  }
}

// Every `step`, sends each open client's next byte, and watches for the
// server closing them, until all are closed or `bound` has passed. Closes
// every socket; returns whether the server closed them all.
inline bool TrickleUntilClosed(std::vector<SlowClient>& clients, std::chrono::milliseconds step,
                               std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + bound;
  auto open = [&] {
    for (const SlowClient& client : clients) {
      if (!client.closed) return true;
    }
    return false;
  };
  while (open() && Clock::now() < end) {
    for (SlowClient& client : clients) {
      if (client.closed || client.trickle.empty()) continue;
      if (!SendAll(client.fd, client.trickle.substr(0, 1))) {
        client.closed = true;
        continue;
      }
      client.trickle.erase(0, 1);
    }
    const Clock::time_point next = std::min(Clock::now() + step, end);
    while (open() && Clock::now() < next) {
      std::vector<pollfd> waits;
      std::vector<SlowClient*> waiting;
      for (SlowClient& client : clients) {
        if (client.closed) continue;
        waits.push_back(pollfd{client.fd, POLLIN, 0});
        waiting.push_back(&client);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      if (::poll(waits.data(), waits.size(), static_cast<int>(left > 0 ? left : 0)) <= 0) continue;
      for (size_t i = 0; i < waits.size(); ++i) {
        if (waits[i].revents != 0) ReadSlowClient(*waiting[i]);
      }
    }
  }
  bool all_closed = !open();
  for (SlowClient& client : clients) {
    if (client.fd >= 0) ::close(client.fd);
    client.fd = -1;
  }
  return all_closed;
}

}  // namespace tarvo::testing_http
