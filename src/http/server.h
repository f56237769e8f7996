// The HTTP listener shared by the print service and the operator console: a
// thin layer over libmicrohttpd that hands each complete request to one
// handler and sends back what it returns.
//
// Service model: one thread per connection, at most kMaxConnections at once
// (the next one is closed at once, before any handler runs), an idle limit per
// connection so slow or silent clients free their slot, and a body limit: a
// larger body is not read further and the handler sees `body_too_large`.
//
// Thread contract: Start and Stop are called by the owner thread. The handler
// runs on connection threads, several at once; it must be thread-safe.
// Stop waits for running handlers, so a handler must never wait for the
// thread that calls Stop (use MainLoop::TryRunOnMain, not RunOnMain).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct MHD_Daemon;

namespace tarvo {

struct HttpRequest {
  std::string method;  // as sent, case kept
  std::string path;    // without the query, percent-decoded
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool body_too_large = false;

  // Case-insensitive header look-up.
  std::optional<std::string> Header(const std::string& name) const;
  std::optional<std::string> Query(const std::string& name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  static constexpr unsigned kMaxConnections = 10;
  static constexpr size_t kMaxBodyBytes = 1048576;
  static constexpr unsigned kIdleSeconds = 15;

  // Connections accepted and not yet closed, and those of them whose answer
  // has gone out (closing).
  struct ConnectionCount {
    std::atomic<unsigned> open{0};
    std::atomic<unsigned> closing{0};
  };

  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on an IPv4 address and port (0 picks a free port; see Port()).
  bool Start(const std::string& address, int port, std::string& error);
  void Stop();
  // Stops accepting connections and gives those in flight up to `limit` to
  // finish (an answer being sent), then stops.
  void StopAfterDraining(std::chrono::milliseconds limit);
  bool Running() const { return daemon_ != nullptr; }
  const std::string& BindAddress() const { return address_; }
  int Port() const { return port_; }

  // Used by the libmicrohttpd callbacks.
  HttpResponse Handle(const HttpRequest& request) const;
  ConnectionCount& Connections() { return connections_; }

 private:
  Handler handler_;
  MHD_Daemon* daemon_ = nullptr;
  ConnectionCount connections_;
  std::string address_;
  int port_ = 0;
};

}  // namespace tarvo
