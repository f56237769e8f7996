// The console's guard, through a real listener on loopback and the real
// application core behind it: only this service's own Host, no foreign
// Origin, the page and the state only for a browser in session (or the
// token's holder), the run's token on every change, never a CORS header.
#include "http/console_api.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "app/windows/console_windows.h"
#include "common/testing/main_loop_thread.h"
#include "config/testing/settings_home.h"
#include "config/settings.h"
#include "http/testing/raw_client.h"

namespace tarvo {
namespace {

using testing::MainLoopThread;
using testing::SettingsHome;

// Runs the real App on a main loop thread with ConsoleApi behind a real HttpServer on loopback, so
// every case goes through raw HTTP and the whole stack.
class ConsoleApiTest : public ::testing::Test {
 protected:
  // The loop runs before App::Start is posted to it, and the server starts only after the app. The
  // listening port is known only after Start, so SetPort and host_ are filled last.
  void SetUp() override {
    main_.Start();
    AppOptions options{home_.path(), "", "1.0", nullptr, {}};
    std::string error;
    bool started = false;
    main_.OnMain([&] { started = app_.Start(options, error); });
    ASSERT_TRUE(started) << error;
    ASSERT_TRUE(server_.Start("127.0.0.1", 0, error)) << error;
    console_.SetPort(server_.Port());
    host_ = "127.0.0.1:" + std::to_string(server_.Port());
  }

  void TearDown() override {
    // Exit is requested on the loop and the thread joined before the server stops, and
    // Settings::Release comes last.
    main_.OnMain([&] { app_.RequestExit(); });
    main_.Join();
    server_.Stop();
    Settings::Release();
  }

  // Builds one HTTP/1.1 request by hand, so each header passed in must end in CRLF. Content-Length
  // is always sent, 0 for an empty body, and Connection: close ends the exchange after one answer.
  std::string Send(const std::string& method, const std::string& path, const std::string& headers,
                   const std::string& body = "") {
    std::string request = method + " " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return testing_http::Exchange(server_.Port(), request);
  }

  // The status code follows "HTTP/1.1 " at offset 9, so "HTTP/1.1 403 Forbidden" gives "403";
  // callers first check the answer holds at least 12 bytes.
  static std::string Status(const std::string& answer) { return answer.substr(9, 3); }

  SettingsHome home_;
  MainLoopThread main_;
  App app_{main_.loop()};
  ConsoleWindows windows_{app_};
  // A fixed token and cookie secret are handed to console_ directly, so each case can send the
  // right value or a near miss of it.
  static constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
  static constexpr const char* kSecret = "fedcba9876543210fedcba9876543210";
  // The cookie name carries the port, so a cookie made for port+1 is a different cookie to this
  // server.
  std::string SessionCookie(int port) const {
    return "Cookie: tarvo_console_" + std::to_string(port) + "=" + kSecret + "\r\n";
  }
  std::string SessionCookie() const { return SessionCookie(server_.Port()); }

  // console_ and server_ come after app_ and windows_ because members are built in declaration
  // order and console_ reads app_.console(). The handler answers 404 "elsewhere" to anything
  // ConsoleApi does not take.
  ConsoleApi console_{app_.console(), main_.loop(), kToken, kSecret};
  HttpServer server_{[this](const HttpRequest& request) {
    return console_.Handle(request).value_or(HttpResponse{404, "text/plain", {}, "elsewhere"});
  }};
  std::string host_;
};

TEST_F(ConsoleApiTest, OnlyThisServiceOnLoopbackWithTheTokenMayChangeAnything) {
  const std::string token = "X-Tarvo-Console: " + std::string(kToken) + "\r\n";
  const std::string own_host = "Host: " + host_ + "\r\n";
  const std::string session = SessionCookie();
  // Loopback with the neighbouring port, to show that the port in Host must match as well.
  const std::string other_port = "Host: 127.0.0.1:" + std::to_string(server_.Port() + 1) + "\r\n";
  // The one change used throughout: every refused case must leave DefaultUnit at its default, and
  // only the final accepted request sets it to "kg".
  const std::string start = R"({"action":"set_setting","key":"DefaultUnit","value":"kg"})";
  struct Case {
    const char* what;
    std::string method, path, headers, body, status;
  };
  // The file cases answer 404 once past the guard because no source "x" exists. The last case
  // names a key the action does not change, yet still answers 200.
  const Case cases[] = {
      {"page", "GET", "/", own_host, "", "200"},
      {"page by name", "GET", "/", "Host: localhost:" + std::to_string(server_.Port()) + "\r\n", "", "200"},
      {"page, rebinding host", "GET", "/", "Host: attacker.example:" + std::to_string(server_.Port()) + "\r\n", "",
       "403"},
      {"page, rebinding host in session", "GET", "/",
       "Host: attacker.example:" + std::to_string(server_.Port()) + "\r\n" + session, "", "403"},
      {"page, other port", "GET", "/", other_port, "", "403"},
      {"page, no host", "GET", "/", "Host:\r\n", "", "403"},
      {"state, no session", "GET", "/api/v1/console/state", own_host, "", "403"},
      {"state, wrong session", "GET", "/api/v1/console/state",
       own_host + "Cookie: tarvo_console_" + std::to_string(server_.Port()) + "=" + std::string(32, '0') + "\r\n", "",
       "403"},
      {"state, another port's cookie", "GET", "/api/v1/console/state", own_host + SessionCookie(server_.Port() + 1),
       "", "403"},
      {"state, token as cookie", "GET", "/api/v1/console/state",
       own_host + "Cookie: tarvo_console_" + std::to_string(server_.Port()) + "=" + kToken + "\r\n", "", "403"},
      {"state, wrong token", "GET", "/api/v1/console/state", own_host + "X-Tarvo-Console: guess\r\n", "", "403"},
      {"state in session", "GET", "/api/v1/console/state", own_host + session, "", "200"},
      {"state with the token", "GET", "/api/v1/console/state", own_host + token, "", "200"},
      {"state, rebinding host", "GET", "/api/v1/console/state", "Host: attacker.example\r\n" + session, "", "403"},
      {"state, foreign origin", "GET", "/api/v1/console/state",
       own_host + session + "Origin: http://attacker.example\r\n", "", "403"},
      {"file, no session", "GET", "/api/v1/console/file?source=x&name=a.pdf", own_host, "", "403"},
      {"file, wrong token", "GET", "/api/v1/console/file?source=x&name=a.pdf&token=guess", own_host, "", "403"},
      // Past the guard: the registry knows no such file.
      {"file in session", "GET", "/api/v1/console/file?source=x&name=a.pdf", own_host + session, "", "404"},
      {"file with the token", "GET", std::string("/api/v1/console/file?source=x&name=a.pdf&token=") + kToken, own_host,
       "", "404"},
      {"change, no token", "POST", "/api/v1/console/action", own_host, start, "403"},
      {"change, session but no token", "POST", "/api/v1/console/action", own_host + session, start, "403"},
      {"change, wrong token", "POST", "/api/v1/console/action", own_host + "X-Tarvo-Console: guess\r\n", start,
       "403"},
      {"change, foreign origin", "POST", "/api/v1/console/action",
       own_host + token + "Origin: http://127.0.0.1:9\r\n", start, "403"},
      {"change, rebinding host", "POST", "/api/v1/console/action", "Host: attacker.example\r\n" + token, start, "403"},
      {"change by GET", "GET", "/api/v1/console/action", own_host + token, "", "404"},
      {"unknown action", "POST", "/api/v1/console/action", own_host + token, R"({"action":"format_disk"})", "400"},
      {"not JSON", "POST", "/api/v1/console/action", own_host + token, "action=exit", "400"},
      {"unknown setting", "POST", "/api/v1/console/action", own_host + token,
       R"({"action":"set_setting","key":"SerialComPort","value":"/dev/null"})", "200"},
  };
  for (const Case& c : cases) {
    std::string answer = Send(c.method, c.path, c.headers, c.body);
    // Keeps Status from reading past a short or empty answer.
    ASSERT_GE(answer.size(), 12u) << c.what;
    EXPECT_EQ(Status(answer), c.status) << c.what;
    // No CORS header in any answer, accepted or refused.
    EXPECT_EQ(answer.find("Access-Control-Allow"), std::string::npos) << c.what;
  }
  // None of the refused requests changed a setting.
  main_.OnMain([&] {
    EXPECT_EQ(Settings::Find("DefaultUnit")->GetValue(), "buc");
    // The "unknown setting" case answered 200, but it must not have written the port.
    EXPECT_NE(Settings::Find("SerialComPort")->GetValue(), "/dev/null");
  });

  // With everything right, the change is made and saved.
  std::string answer = Send("POST", "/api/v1/console/action", own_host + token, start);
  EXPECT_EQ(Status(answer), "200");
  EXPECT_NE(answer.find(R"({"ok":true})"), std::string::npos) << answer;
  main_.OnMain([&] { EXPECT_EQ(Settings::Find("DefaultUnit")->GetValue(), "kg"); });
}

// Any local account reaches the port: the page, which carries the token,
// goes only to the browser that opened the token link.
TEST_F(ConsoleApiTest, TheTokenLinkOpensASessionAndEveryoneElseSeesTheDoor) {
  // The command holds quotes and angle brackets so the door page's HTML escaping can be checked at
  // 760.
  console_.SetOpenCommand("/usr/bin/tarvo console --home '/srv/<shop>'");
  const std::string own_host = "Host: " + host_ + "\r\n";
  auto expect_door = [&](const std::string& answer, const std::string& what) {
    EXPECT_EQ(Status(answer), "200") << what;
    EXPECT_EQ(answer.find(kToken), std::string::npos) << what << answer;
    EXPECT_EQ(answer.find(kSecret), std::string::npos) << what << answer;
    EXPECT_EQ(answer.find("<script"), std::string::npos) << what << answer;
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << what << answer;
    EXPECT_NE(answer.find("/usr/bin/tarvo console --home &#39;/srv/&lt;shop&gt;&#39;"), std::string::npos) << what;
  };
  // Near misses: an empty token, one off in its last character, a short guess, and the cookie
  // secret offered as a token; none may open a session.
  for (const char* path : {"/", "/index.html", "/?token=", "/?token=0123456789abcdef0123456789abcdee",
                           "/index.html?token=guess", "/?token=fedcba9876543210fedcba9876543210"}) {
    expect_door(Send("GET", path, own_host), path);
  }
  // A session of another program (another port) opens nothing here.
  expect_door(Send("GET", "/", own_host + SessionCookie(server_.Port() + 1)), "another port's session");

  // Only the exact token opens a session: a 303 back to / that sets the port's cookie as HttpOnly
  // and SameSite=Strict, with no-store caching.
  std::string opened = Send("GET", std::string("/?token=") + kToken, own_host);
  EXPECT_EQ(Status(opened), "303") << opened;
  EXPECT_NE(opened.find("\r\nLocation: /\r\n"), std::string::npos) << opened;
  const std::string cookie = "Set-Cookie: tarvo_console_" + std::to_string(server_.Port()) + "=" + kSecret +
                             "; HttpOnly; SameSite=Strict; Path=/\r\n";
  EXPECT_NE(opened.find(cookie), std::string::npos) << opened;
  EXPECT_NE(opened.find("Cache-Control: no-store"), std::string::npos) << opened;

  // In session: the console page itself, with the token for its actions.
  for (const char* path : {"/", "/index.html"}) {
    std::string page = Send("GET", path, own_host + SessionCookie());
    EXPECT_EQ(Status(page), "200") << path;
    // In session the page embeds the token in a meta tag, for the script's actions to send as
    // X-Tarvo-Console.
    EXPECT_NE(page.find(std::string(R"(<meta name="tarvo-console-token" content=")") + kToken + "\">"),
              std::string::npos)
        << path;
    EXPECT_NE(page.find(R"(<script type="module" src="/console.js">)"), std::string::npos) << path;
  }
  // Among other cookies, with spaces as browsers send them.
  EXPECT_NE(Send("GET", "/", own_host + "Cookie: theme=dark;  " + SessionCookie().substr(8)).find(kToken),
            std::string::npos);

  // The style sheet and the scripts hold no secret and need no session.
  for (const char* path : {"/console.js", "/console.css", "/js/link.js"}) {
    // Assets are served without a session and must never carry the token.
    std::string asset = Send("GET", path, own_host);
    EXPECT_EQ(Status(asset), "200") << path;
    EXPECT_EQ(asset.find(kToken), std::string::npos) << path;
  }
}

TEST_F(ConsoleApiTest, StateCarriesTheEventsAfterTheOnesThePageHas) {
  main_.OnMain([&] {
    app_.AddJournalLine("COM1", "unu", StatusKind::kInformation);
    app_.ShowMessage("doi");
  });
  // since=0 asks for every event, so both the journal line and the message box appear.
  std::string all = Send("GET", "/api/v1/console/state?since=0", "Host: " + host_ + "\r\n" + SessionCookie());
  EXPECT_NE(all.find(R"("text":"unu")"), std::string::npos);
  EXPECT_NE(all.find(R"("kind":"message")"), std::string::npos);
  uint64_t last = 0;
  // The newest journal sequence is read on the loop; asking since it must return an empty events
  // array and not the older line.
  main_.OnMain([&] { last = app_.journal().LastSequence(); });
  std::string newer =
      Send("GET", "/api/v1/console/state?since=" + std::to_string(last), "Host: " + host_ + "\r\n" + SessionCookie());
  EXPECT_EQ(newer.find(R"("text":"unu")"), std::string::npos);
  EXPECT_NE(newer.find(R"("events":[])"), std::string::npos);
  // A state request is the console's heartbeat.
  main_.OnMain([&] { EXPECT_TRUE(app_.ConsoleVisible()); });
}

}  // namespace
}  // namespace tarvo
