#include "http/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace tarvo {

namespace {

using Clock = std::chrono::steady_clock;

// Per connection, from the library's start notice to its close notice.
struct ConnectionState {
  int fd = -1;
  Clock::time_point deadline;
  // In the watchdog's list: the request is not complete yet.
  bool awaiting_request = false;
  std::list<ConnectionState*>::iterator place;
  // Cut by the watchdog; its request, even if it arrives whole, goes unanswered.
  bool cut = false;
  // Its answer has gone out, or it was cut: it no longer counts against the limit.
  bool closing = false;
};

}  // namespace

// The counts, the list and the connections' states are guarded by `mutex`:
// the accept check and the start and close notices run on the library's
// listening thread (or the one stopping it), the request callbacks on
// connection threads, the cuts on the watchdog thread. The watchdog is
// started and stopped by the owner.
struct HttpServer::Connections {
  explicit Connections(const HttpServer& owner, std::chrono::milliseconds span)
      : server(owner), request_deadline(span) {}

  const HttpServer& server;
  const std::chrono::milliseconds request_deadline;

  std::mutex mutex;
  std::condition_variable changed;
  unsigned open = 0;
  unsigned closing = 0;
  // Connections still sending their request. Every deadline is its start plus
  // the same span, so the list is in deadline order: the front is due first.
  std::list<ConnectionState*> awaiting;
  bool stopping = false;
  std::thread watchdog;

  void StartWatchdog() {
    {
      std::lock_guard lock(mutex);
      stopping = false;
    }
    watchdog = std::thread([this] { Watch(); });
  }

  void StopWatchdog() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    if (watchdog.joinable()) watchdog.join();
  }

  // Every new connection is taken: it must deliver its request by its
  // deadline, and only then does it compete for one of the places being
  // served. When too many are still sending, the oldest of them (the one
  // that had the most time) gives way, so a flood of slow connections cannot
  // keep a quick client out either.
  void MakeRoom() {
    std::lock_guard lock(mutex);
    if (awaiting.size() >= kMaxWaitingRequests) CutLocked(*awaiting.front());
  }

  void Started(ConnectionState& state) {
    bool first;
    {
      std::lock_guard lock(mutex);
      ++open;
      state.deadline = Clock::now() + request_deadline;
      state.awaiting_request = true;
      first = awaiting.empty();
      state.place = awaiting.insert(awaiting.end(), &state);
    }
    // A later deadline than those already listed needs no new wake-up.
    if (first) changed.notify_all();
  }

  // The whole request is in. False when the watchdog was quicker: the
  // connection is already cut and the request must not be acted on.
  // With every place taken, the request is turned away before any handler
  // runs: the connection is closed without an answer.
  bool RequestComplete(ConnectionState& state) {
    std::lock_guard lock(mutex);
    if (state.cut) return false;
    const unsigned served = open - closing - static_cast<unsigned>(awaiting.size());
    StopTiming(state);
    if (served >= kMaxConnections) {
      MarkClosingLocked(state);
      return false;
    }
    return true;
  }

  void MarkClosing(ConnectionState& state) {
    std::lock_guard lock(mutex);
    MarkClosingLocked(state);
  }

  // The library sends the close notice before it closes the socket (both
  // when it cleans up after a connection's thread and when a connection
  // fails to start), so once the connection is off the list here the
  // watchdog can no longer reach its descriptor, which the system may then
  // hand to the next connection.
  void Closed(ConnectionState& state) {
    std::lock_guard lock(mutex);
    StopTiming(state);
    if (state.closing) --closing;
    --open;
  }

 private:
  void StopTiming(ConnectionState& state) {
    if (!state.awaiting_request) return;
    awaiting.erase(state.place);
    state.awaiting_request = false;
  }

  void MarkClosingLocked(ConnectionState& state) {
    if (state.closing) return;
    state.closing = true;
    ++closing;
  }

  void Watch() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (awaiting.empty()) {
        changed.wait(lock);
        continue;
      }
      ConnectionState& due = *awaiting.front();
      if (Clock::now() < due.deadline) {
        // A copy: the wait reads it again after the mutex is released, when
        // the connection may be gone.
        const Clock::time_point until = due.deadline;
        changed.wait_until(lock, until);
        continue;
      }
      CutLocked(due);
    }
  }

  // Shutting the socket down wakes the connection's thread, which sees the
  // end and lets the library close and clean up as for a client that went
  // away. The descriptor is still the connection's own: it leaves the list,
  // under this mutex, before the library closes it.
  void CutLocked(ConnectionState& state) {
    StopTiming(state);
    state.cut = true;
    ::shutdown(state.fd, SHUT_RDWR);
    // It is on its way out and must not keep a waiting client away.
    MarkClosingLocked(state);
  }
};

namespace {

ConnectionState* StateOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
}

// Every answer closes its connection, so once the answer is queued the
// connection no longer counts against the limit.
void MarkClosing(MHD_Connection* connection, HttpServer::Connections& connections) {
  if (ConnectionState* state = StateOf(connection)) connections.MarkClosing(*state);
}

// The request is whole: its deadline stops. False when it was cut first.
bool RequestComplete(MHD_Connection* connection, HttpServer::Connections& connections) {
  ConnectionState* state = StateOf(connection);
  return state == nullptr || connections.RequestComplete(*state);
}

// What one request collects while its body arrives.
struct RequestState {
  HttpRequest request;
  bool answered = false;
};

MHD_Result CollectValue(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* list = static_cast<std::vector<std::pair<std::string, std::string>>*>(cls);
  list->emplace_back(key != nullptr ? key : "", value != nullptr ? value : "");
  return MHD_YES;
}

MHD_Result SendResponse(MHD_Connection* connection, const HttpResponse& response) {
  MHD_Response* reply = MHD_create_response_from_buffer(response.body.size(), const_cast<char*>(response.body.data()),
                                                        MHD_RESPMEM_MUST_COPY);
  if (reply == nullptr) return MHD_NO;
  MHD_add_response_header(reply, MHD_HTTP_HEADER_CONTENT_TYPE, response.content_type.c_str());
  bool close_named = false;
  for (const auto& [name, value] : response.headers) {
    MHD_add_response_header(reply, name.c_str(), value.c_str());
    close_named = close_named || strcasecmp(name.c_str(), MHD_HTTP_HEADER_CONNECTION) == 0;
  }
  // One request per connection: the connection limit counts on it.
  if (!close_named) MHD_add_response_header(reply, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(response.status), reply);
  MHD_destroy_response(reply);
  return result;
}

MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char*,
                     const char* upload_data, size_t* upload_data_size, void** request_cls) {
  auto& connections = *static_cast<HttpServer::Connections*>(cls);
  auto* state = static_cast<RequestState*>(*request_cls);
  if (state == nullptr) {
    state = new RequestState();
    state->request.method = method != nullptr ? method : "";
    state->request.path = url != nullptr ? url : "";
    MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectValue, &state->request.headers);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectValue, &state->request.query);
    *request_cls = state;
    // A client that waits for "100 Continue" before sending a body that is
    // too large is answered at once: its body never needs to travel.
    std::optional<std::string> expect = state->request.Header(MHD_HTTP_HEADER_EXPECT);
    std::optional<std::string> length = state->request.Header(MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (expect && strcasecmp(expect->c_str(), "100-continue") == 0 && length &&
        std::strtoull(length->c_str(), nullptr, 10) > HttpServer::kMaxBodyBytes) {
      state->request.body_too_large = true;
      state->answered = true;
      if (!RequestComplete(connection, connections)) return MHD_NO;
      HttpResponse response = connections.server.Handle(state->request);
      MarkClosing(connection, connections);
      return SendResponse(connection, response);
    }
    return MHD_YES;
  }
  if (*upload_data_size > 0) {
    // A body over the limit is read to its end and dropped, so that the
    // client, still sending, reads the refusal instead of a reset.
    if (!state->request.body_too_large) {
      if (*upload_data_size > HttpServer::kMaxBodyBytes - state->request.body.size()) {
        state->request.body_too_large = true;
        state->request.body.clear();
        state->request.body.shrink_to_fit();
      } else {
        state->request.body.append(upload_data, *upload_data_size);
      }
    }
    *upload_data_size = 0;
    return MHD_YES;
  }
  if (state->answered) return MHD_YES;
  state->answered = true;
  if (!RequestComplete(connection, connections)) return MHD_NO;
  HttpResponse response = connections.server.Handle(state->request);
  MarkClosing(connection, connections);
  return SendResponse(connection, response);
}

void OnRequestCompleted(void* cls, MHD_Connection* connection, void** request_cls, MHD_RequestTerminationCode) {
  delete static_cast<RequestState*>(*request_cls);
  *request_cls = nullptr;
  MarkClosing(connection, *static_cast<HttpServer::Connections*>(cls));
}

// The limit of ten counts connections that are being served: their request
// is in and their answer has not gone out. A connection still sending its
// request is not served yet (it has its deadline); one whose answer has gone
// out (every answer asks to close), or that was cut, is closing: the library
// keeps it until its thread has been cleaned up, and a client that connects
// at that moment must not be turned away for it. The library's own limit is
// a little higher than all of them, as a backstop.
constexpr unsigned kLibraryConnectionLimit = HttpServer::kMaxConnections + HttpServer::kMaxWaitingRequests + 8;

MHD_Result MakeRoom(void* cls, const sockaddr*, socklen_t) {
  static_cast<HttpServer::Connections*>(cls)->MakeRoom();
  return MHD_YES;
}

void TrackConnection(void* cls, MHD_Connection* connection, void** socket_context,
                     MHD_ConnectionNotificationCode code) {
  auto& connections = *static_cast<HttpServer::Connections*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* state = new ConnectionState();
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) state->fd = info->connect_fd;
    *socket_context = state;
    connections.Started(*state);
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    auto* state = static_cast<ConnectionState*>(*socket_context);
    if (state == nullptr) return;
    connections.Closed(*state);
    delete state;
    *socket_context = nullptr;
  }
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::optional<std::string> HttpRequest::Header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringCase(key, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpRequest::Query(const std::string& name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return value;
  }
  return std::nullopt;
}

HttpServer::HttpServer(Handler handler, std::chrono::milliseconds request_deadline)
    : handler_(std::move(handler)), connections_(std::make_unique<Connections>(*this, request_deadline)) {}

HttpServer::~HttpServer() { Stop(); }

HttpResponse HttpServer::Handle(const HttpRequest& request) const {
  try {
    return handler_(request);
  } catch (const std::exception& e) {
    return HttpResponse{500, "text/plain", {}, e.what()};
  } catch (...) {
    return HttpResponse{500, "text/plain", {}, "Unknown HTTP server error"};
  }
}

bool HttpServer::Start(const std::string& address, int port, std::string& error) {
  if (daemon_ != nullptr) return true;
  sockaddr_in bind_address{};
  bind_address.sin_family = AF_INET;
  bind_address.sin_port = htons(static_cast<uint16_t>(port));
  if (port < 0 || port > 65535 || inet_pton(AF_INET, address.c_str(), &bind_address.sin_addr) != 1) {
    error = "invalid address " + address + ":" + std::to_string(port);
    return false;
  }
  // The watchdog runs first: the library may hand it a connection at once.
  connections_->StartWatchdog();
  Connections* shared = connections_.get();
  daemon_ = MHD_start_daemon(
      MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC, static_cast<uint16_t>(port),
      &MakeRoom, shared, &OnRequest, shared, MHD_OPTION_SOCK_ADDR, &bind_address,
      MHD_OPTION_CONNECTION_LIMIT, kLibraryConnectionLimit, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds,
      MHD_OPTION_NOTIFY_COMPLETED, &OnRequestCompleted, shared, MHD_OPTION_NOTIFY_CONNECTION, &TrackConnection,
      shared, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    int saved = errno;
    connections_->StopWatchdog();
    error = saved != 0 ? std::strerror(saved) : "the listener could not be started";
    if (saved == EADDRINUSE) error = "address " + address + ":" + std::to_string(port) + " already in use";
    return false;
  }
  address_ = address;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
  port_ = info != nullptr ? info->port : port;
  return true;
}

void HttpServer::StopAfterDraining(std::chrono::milliseconds limit) {
  if (daemon_ == nullptr) return;
  // The listening socket becomes ours to close once quiesced.
  MHD_socket listener = MHD_quiesce_daemon(daemon_);
  if (listener != MHD_INVALID_SOCKET) ::close(listener);
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    if (info == nullptr || info->num_connections == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Stop();
}

void HttpServer::Stop() {
  if (daemon_ == nullptr) return;
  // The library closes every connection, each one leaving the watchdog's
  // list, before the watchdog ends.
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  connections_->StopWatchdog();
}

}  // namespace tarvo
