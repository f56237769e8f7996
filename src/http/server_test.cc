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
using testing_http::ReadAll;

TEST(HttpServer, HandsTheWholeRequestToTheHandlerAndSendsItsAnswer) {
  HttpRequest seen;
  HttpServer server([&](const HttpRequest& request) {
    seen = request;
    return HttpResponse{201, "application/json", {{"X-Extra", "1"}}, "{\"a\":1}"};
  });
  std::string error;
  ASSERT_TRUE(server.Start("127.0.0.1", 0, error)) << error;
  ASSERT_GT(server.Port(), 0);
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
  for (Case c : {Case{HttpServer::kMaxBodyBytes, "HTTP/1.1 200", false},
                 Case{HttpServer::kMaxBodyBytes + 1, "HTTP/1.1 413", true}}) {
    std::string request = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(c.size) + "\r\n\r\n" + std::string(c.size, 'a');
    std::string answer = Exchange(server.Port(), request);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.size << ": " << answer.substr(0, 40);
    EXPECT_EQ(too_large, c.too_large) << c.size;
    if (!c.too_large) {
      EXPECT_EQ(body_size, c.size);
    }
  }
  // A client that waits for "100 Continue" is refused before it sends the body.
  std::string answer = Exchange(server.Port(),
                                "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                                "Content-Length: 2000000\r\n\r\n");
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer;
}

TEST(HttpServer, TheEleventhConnectionIsTurnedAwayWhileTenAreServed) {
  std::mutex mutex;
  std::condition_variable changed;
  int busy = 0;
  bool release = false;
  std::atomic<int> handled{0};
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
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return busy == 10; }));
  }
  // The eleventh is accepted by the kernel and closed by the server without an answer.
  int eleventh = Connect(server.Port());
  ASSERT_GE(eleventh, 0);
  std::string request = "GET /eleventh HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  (void)!::write(eleventh, request.data(), request.size());
  pollfd wait{eleventh, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 5000), 1) << "the eleventh connection was left waiting";
  EXPECT_EQ(ReadAll(eleventh), "");
  EXPECT_EQ(handled, 10);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  for (int fd : held) {
    EXPECT_NE(ReadAll(fd).find("HTTP/1.1 200"), std::string::npos);
  }
  // With the slots free again, a new client is served.
  EXPECT_NE(Exchange(server.Port(), request).find("HTTP/1.1 200"), std::string::npos);
}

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
        std::string answer = Exchange(server.Port(), "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        if (answer.rfind("HTTP/1.1 200", 0) != 0) ++refused;
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(refused, 0);
}

TEST(HttpServer, StartFailsOnAPortInUseAndOnABadAddress) {
  HttpServer first([](const HttpRequest&) { return HttpResponse{}; });
  std::string error;
  ASSERT_TRUE(first.Start("127.0.0.1", 0, error));
  HttpServer second([](const HttpRequest&) { return HttpResponse{}; });
  EXPECT_FALSE(second.Start("127.0.0.1", first.Port(), error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(second.Start("not-an-address", 0, error));
  EXPECT_FALSE(second.Running());
}

}  // namespace
}  // namespace tarvo
