// The HTTP listener shared by the print service and the operator console: a
// thin layer over libmicrohttpd that hands each complete request to one
// handler and sends back what it returns.
//
// Service model: one thread per connection, at most kMaxConnections requests
// being served at once (one more is closed as soon as its request is in,
// before any handler runs), and a body limit: a larger body is not read
// further and the handler sees `body_too_large`. A connection still sending
// its request does not take one of those places.
// A connection has a fixed time from its start to deliver its whole request
// (headers and body), however busy it keeps the line: one that has not by
// then is closed without an answer, so clients that talk slowly or not at all
// cannot hold the places for longer than that. Once the request is in, the
// time no longer runs: the handler may take as long as it needs and the
// answer goes out as usual. An idle limit still closes a connection that
// stops reading its answer.
//
// Thread contract: Start, Stop and StopAfterDraining are called by the owner
// thread. The handler runs on connection threads, several at once; it must be
// thread-safe. Stop waits for running handlers, so a handler must never wait
// for the thread that calls Stop (use MainLoop::TryRunOnMain, not RunOnMain).
// The server runs one thread of its own between Start and Stop, the watchdog
// that closes connections past their request deadline; it shares only the
// connection table, under one mutex, with the library's threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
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

  // Requests served at once; one more is closed unanswered, before any
  // handler runs.
  static constexpr unsigned kMaxConnections = 10;
  // Connections still sending their request; a new one beyond this makes
  // the oldest of them give way.
  static constexpr unsigned kMaxWaitingRequests = 64;
  static constexpr size_t kMaxBodyBytes = 1048576;
  // From a connection's start to its complete request. A point-of-sale client
  // on the same machine sends a request in milliseconds, a mebibyte body
  // included; five seconds leaves room for a loaded machine.
  static constexpr std::chrono::milliseconds kRequestDeadline{5000};
  static constexpr unsigned kIdleSeconds = 15;

  explicit HttpServer(Handler handler, std::chrono::milliseconds request_deadline = kRequestDeadline);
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

  // Runs the handler; an exception becomes a 500 answer.
  HttpResponse Handle(const HttpRequest& request) const;

  // The connections, their counts and request deadlines, as the library's
  // callbacks and the watchdog see them (defined with the server).
  struct Connections;

 private:
  Handler handler_;
  std::unique_ptr<Connections> connections_;
  MHD_Daemon* daemon_ = nullptr;
  std::string address_;
  int port_ = 0;
};

}  // namespace tarvo
