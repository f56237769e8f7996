/*
 * Tests run a live HttpServer on loopback and talk to it through raw sockets. They check request
 * parsing, the one-mebibyte body limit, the cap on requests served at once, the per-connection
 * request deadline, the eviction of the oldest waiting connection, and the failures of Stop and
 * Start. Each test starts its own server on port 0 and reads the chosen port back. Handlers record
 * what they saw in captured variables or atomics, which the test thread reads once ReadAll has
 * seen the server close the connection.
 */
#include "http/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/testing/raw_client.h"

namespace tarvo {
namespace {

using testing_http::Connect;
using testing_http::Exchange;
using testing_http::OpenSlowClient;
using testing_http::ReadAll;
using testing_http::SendAll;
using testing_http::SlowClient;
using testing_http::TrickleUntilClosed;
using namespace std::chrono_literals;

// Slow clients send a byte this often: never idle long enough for the idle limit.
constexpr auto kTrickleStep = 200ms;
// Well inside the idle limit: a connection closed within it was closed by its
// request deadline, not for being idle.
constexpr auto kInsideIdleLimit = std::chrono::milliseconds(HttpServer::kIdleSeconds * 1000 * 3 / 4);

// The header line is never ended with CRLF, so the headers never complete. Padding trickled after
// it keeps the line busy without ever finishing the request.
const std::string kEndlessHeader = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: ";

// Enough padding for the trickle to outlast any bound used here.
std::string Padding() { return std::string(1000, 'a'); }

TEST(HttpServer, HandsTheWholeRequestToTheHandlerAndSendsItsAnswer) {
  HttpRequest seen;
  HttpServer server([&](const HttpRequest& request) {
    seen = request;
    return HttpResponse{201, "application/json", {{"X-Extra", "1"}}, "{\"a\":1}"};
  });
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
  ASSERT_GT(server.Port(), 0);
  // A lowercase method, a mixed-case path and a percent-encoded query value check that the method
  // and path are kept as sent and that "a%20b" reaches the handler as "a b".
  std::string answer = Exchange(server.Port(),
                                "post /API/v1/Print?limit=5&job_id=a%20b HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Length: 5\r\nX-Tarvo-Console: t0k\r\nConnection: close\r\n\r\nhello");
  EXPECT_NE(answer.find("HTTP/1.1 201"), std::string::npos) << answer;
  EXPECT_NE(answer.find("X-Extra: 1"), std::string::npos);
  EXPECT_NE(answer.find("{\"a\":1}"), std::string::npos);
  EXPECT_EQ(seen.method, "post");
  EXPECT_EQ(seen.path, "/API/v1/Print");
  EXPECT_EQ(seen.Query("limit").value_or(""), "5");
  EXPECT_EQ(seen.Query("job_id").value_or(""), "a b");
  // The header was sent as X-Tarvo-Console and is looked up in lowercase, which exercises the
  // case-insensitive Header().
  EXPECT_EQ(seen.Header("x-tarvo-console").value_or(""), "t0k");
  EXPECT_EQ(seen.body, "hello");
  EXPECT_FALSE(seen.body_too_large);
}

TEST(HttpServer, BodyLimitIsOneMebibyte) {
  std::atomic<size_t> body_size{0};
  std::atomic<bool> too_large{false};
  HttpServer server([&](const HttpRequest& request) {
    body_size = request.body.size();
    too_large = request.body_too_large;
    return HttpResponse{request.body_too_large ? 413 : 200, "text/plain", {}, ""};
  });
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
  struct Case {
    size_t size;
    const char* status;
    bool too_large;
  };
  // These are the two sides of the boundary: exactly 1048576 bytes is accepted, and 1048577 sets
  // body_too_large. The handler, not the server, turns that flag into 413.
  for (Case c : {Case{HttpServer::kMaxBodyBytes, "HTTP/1.1 200", false},
                 Case{HttpServer::kMaxBodyBytes + 1, "HTTP/1.1 413", true}}) {
    std::string request = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(c.size) + "\r\n\r\n" + std::string(c.size, 'a');
    std::string answer = Exchange(server.Port(), request);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.size << ": " << answer.substr(0, 40);
    EXPECT_EQ(too_large, c.too_large) << c.size;
    if (!c.too_large) {
      // The size is compared only for an accepted body, because a larger body is not read further.
      EXPECT_EQ(body_size, c.size);
    }
  }
  // A client that waits for "100 Continue" is refused before it sends the body.
  std::string answer = Exchange(server.Port(),
                                "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                                "Content-Length: 2000000\r\n\r\n");
  // rfind with position 0 tests that the answer starts with the status line. Here the 413 comes
  // back although no body byte was ever sent.
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
}

TEST(HttpServer, TheEleventhConnectionIsTurnedAwayWhileTenAreServed) {
  std::mutex mutex;
  std::condition_variable changed;
  int busy = 0;
  bool release = false;
  std::atomic<int> handled{0};
  // Each handler blocks until release is set, so each one keeps its place taken. handled is bumped
  // before locking, so it counts every handler entry.
  HttpServer server([&](const HttpRequest&) {
    ++handled;
    std::unique_lock lock(mutex);
    ++busy;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return HttpResponse{200, "text/plain", {}, "ok"};
  });
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
  std::vector<int> held;
  for (unsigned i = 0; i < HttpServer::kMaxConnections; ++i) {
    int fd = Connect(server.Port());
    ASSERT_GE(fd, 0);
    std::string request = "GET /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    held.push_back(fd);
  }
  {
    std::unique_lock lock(mutex);
    // All ten handlers must be running before the eleventh connects; otherwise the eleventh could
    // take a place that is still free.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return busy == 10; }));
  }
  // The eleventh is accepted by the kernel and closed by the server without an answer.
  int eleventh = Connect(server.Port());
  ASSERT_GE(eleventh, 0);
  std::string request = "GET /eleventh HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!::write(eleventh, request.data(), request.size());
  pollfd wait{eleventh, POLLIN, 0};
  // The socket turning readable within 5 s, and ReadAll then returning an empty string, means the
  // server closed the connection without answering.
  ASSERT_EQ(::poll(&wait, 1, 5000), 1) << "the eleventh connection was left waiting";
  EXPECT_EQ(ReadAll(eleventh), "");
  // Still 10 handler runs: the eleventh request never reached the handler.
  EXPECT_EQ(handled, 10);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  // The notify comes after the lock is released. The ten handlers wake, return, and each held
  // socket gets its 200.
  changed.notify_all();
  for (int fd : held) {
    EXPECT_NE(ReadAll(fd).find("HTTP/1.1 200"), std::string::npos);
  }
  // With the slots free again, a new client is served.
  EXPECT_NE(Exchange(server.Port(), request).find("HTTP/1.1 200"), std::string::npos);
}

// Ten threads, as many as kMaxConnections, each make 100 exchanges in a row. A refusal here would
// mean a finished connection still counted against the cap when its client reconnected.
TEST(HttpServer, TenClientsReconnectingAfterEachAnswerAreNeverTurnedAway) {
  HttpServer server([](const HttpRequest&) {
    return HttpResponse{200, "text/plain", {{"Connection", "close"}}, "ok"};
  });
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (unsigned c = 0; c < HttpServer::kMaxConnections; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 100; ++i) {
        // There is no Connection: close in the request. Exchange returns only when the server
        // closes, which the handler's Connection: close header asks for.
        std::string answer = Exchange(server.Port(), "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        if (answer.rfind("HTTP/1.1 200", 0) != 0) ++refused;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(refused, 0);
}

TEST(HttpServer, AConnectionThatHasNotDeliveredItsRequestByTheDeadlineIsClosedUnanswered) {
  std::atomic<int> handled{0};
  HttpServer server(
      [&](const HttpRequest&) {
        ++handled;
        return HttpResponse{200, "text/plain", {}, "ok"};
      },
      1000ms);
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
  struct Case {
    const char* name;
    std::string at_once;
    std::string trickle;
  };
  const std::vector<Case> cases = {
      {"silent", "", ""},
      {"header line a byte at a time", kEndlessHeader, Padding()},
      {"first line a byte at a time", "", "GET /" + Padding()},
      {"body a byte at a time",
       "POST /slow HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 1000\r\n\r\n", Padding()},
  };
  // All at once against one server, to keep the test short.
  std::vector<SlowClient> clients;
  for (const Case& c : cases) {
    clients.push_back(OpenSlowClient(server.Port(), c.at_once, c.trickle));
    ASSERT_GE(clients.back().fd, 0) << c.name;
  }
  // The bound is 11250 ms (15 s idle limit × 3/4), and every trickling client sends a byte each
  // 200 ms. A close inside the bound therefore comes from the request deadline, not from idleness.
  TrickleUntilClosed(clients, kTrickleStep, kInsideIdleLimit);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(clients[i].closed) << cases[i].name << ": still open";
    EXPECT_EQ(clients[i].answer, "") << cases[i].name;
  }
  // None of the partial requests reached the handler.
  EXPECT_EQ(handled, 0);
  // The service is as free as before.
  EXPECT_EQ(Exchange(server.Port(), "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
}

// This uses the default 5000 ms deadline. The ten slow connections match kMaxConnections, so the
// quick client is served only if connections still sending take no place.
TEST(HttpServer, SlowClientsKeepNoOneWaitingAndAreClosedAtTheDeadline) {
  // The production deadline: it has to end slow clients well before the idle limit would.
  HttpServer server([](const HttpRequest&) { return HttpResponse{200, "text/plain", {}, "ok"}; });
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
  std::vector<SlowClient> clients;
  for (unsigned i = 0; i < HttpServer::kMaxConnections; ++i) {
    // Half silent, half sending a header byte by byte.
    clients.push_back(i % 2 == 0 ? OpenSlowClient(server.Port(), "", "")
                                 : OpenSlowClient(server.Port(), kEndlessHeader, Padding()));
    ASSERT_GE(clients.back().fd, 0);
  }
  // They take none of the places being served: a quick client is answered at once.
  EXPECT_EQ(Exchange(server.Port(), "GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);

  // This is true only if the server closed all ten within 11250 ms.
  EXPECT_TRUE(TrickleUntilClosed(clients, kTrickleStep, kInsideIdleLimit)) << "slow clients kept their places";
  for (const SlowClient& client : clients) EXPECT_EQ(client.answer, "");
  EXPECT_EQ(Exchange(server.Port(), "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
}

// The 120 s deadline cannot fire during the test, so an early close of the first connection can
// only come from eviction.
TEST(HttpServer, AFloodOfSilentConnectionsMakesItsOldestGiveWay) {
  // A deadline far off: only the flood can end the first connection early.
  HttpServer server([](const HttpRequest&) { return HttpResponse{200, "text/plain", {}, "ok"}; },
                    std::chrono::seconds(120));
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
  std::vector<int> silent;
  // The 64 silent connections fill kMaxWaitingRequests exactly, so the next connection is one too
  // many.
  for (unsigned i = 0; i < HttpServer::kMaxWaitingRequests; ++i) {
    silent.push_back(Connect(server.Port()));
    ASSERT_GE(silent.back(), 0);
  }
  // The quick client is the 65th waiting connection. It must still get its 200, and the oldest
  // silent connection gives way to it.
  EXPECT_EQ(Exchange(server.Port(), "GET /quick HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
  pollfd wait{silent.front(), POLLIN, 0};
  // This gives the first connection up to 10 s to be closed; ReadAll then confirms it got no
  // answer.
  ASSERT_EQ(::poll(&wait, 1, 10000), 1) << "the oldest silent connection kept its place";
  EXPECT_EQ(ReadAll(silent.front()), "");
  for (int fd : silent) ::close(fd);
}

// The request completes at about 500 ms and the handler then sleeps 1500 ms, ending near 2000 ms,
// twice the 1000 ms deadline. The 262144-byte answer must still arrive whole.
TEST(HttpServer, ARequestInBeforeTheDeadlineIsAnsweredInFullHoweverLongItsHandlerTakes) {
  constexpr auto deadline = 1000ms;
  const std::string big(256 * 1024, 'z');
  std::string seen_body;
  HttpServer server(
      [&](const HttpRequest& request) {
        seen_body = request.body;
        // Runs well past the connection's deadline.
        std::this_thread::sleep_for(deadline * 3 / 2);
        return HttpResponse{200, "text/plain", {}, big};
      },
      deadline);
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
  int fd = Connect(server.Port());
  ASSERT_GE(fd, 0);
  // This sends the headers and 3 of the 5 declared body bytes, so the request stays incomplete for
  // half the deadline.
  ASSERT_TRUE(SendAll(fd, "POST /late HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: 5\r\n\r\nhel"));
  // The rest of the body halfway to the deadline.
  std::this_thread::sleep_for(deadline / 2);
  ASSERT_TRUE(SendAll(fd, "lo"));
  std::string answer = ReadAll(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer.substr(0, 60);
  size_t body = answer.find("\r\n\r\n");
  ASSERT_NE(body, std::string::npos);
  // Subtracting the header length and the 4-byte blank line leaves 262144 bytes, which shows the
  // late answer was not cut short.
  EXPECT_EQ(answer.size() - body - 4, big.size());
  EXPECT_EQ(seen_body, "hello");
}

TEST(HttpServer, StopClosesConnectionsStillSendingTheirRequest) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
  std::vector<SlowClient> clients;
  for (int i = 0; i < 3; ++i) {
    // With an empty trickle, each client sends its unfinished header line once and nothing more.
    clients.push_back(OpenSlowClient(server.Port(), kEndlessHeader, ""));
    ASSERT_GE(clients.back().fd, 0);
  }
  // Connections are taken in order: once a later one is answered, the slow
  // ones are the server's, waiting for their deadline.
  ASSERT_EQ(Exchange(server.Port(), "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").rfind("HTTP/1.1 200", 0), 0u);
  server.Stop();
  EXPECT_FALSE(server.Running());
  // The clients have nothing left to trickle, so this only watches for the server closing the
  // connections that Stop dropped.
  EXPECT_TRUE(TrickleUntilClosed(clients, kTrickleStep, 5000ms));
}

TEST(HttpServer, StartFailsOnAPortInUseAndOnABadAddress) {
  HttpServer first([](const HttpRequest&) { return HttpResponse{}; });
  std::string error;
  ASSERT_TRUE(first.Start("127.0.0.1", 0, error));
  HttpServer second([](const HttpRequest&) { return HttpResponse{}; });
  // The port is the one the first server holds, so binding fails and the error string is filled.
  EXPECT_FALSE(second.Start("127.0.0.1", first.Port(), error));
  EXPECT_FALSE(error.empty());
  // The same error string is reused. Running() stays false after both failed starts.
  EXPECT_FALSE(second.Start("not-an-address", 0, error));
  EXPECT_FALSE(second.Running());
}

}  // namespace
}  // namespace tarvo
