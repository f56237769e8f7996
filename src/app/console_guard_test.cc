// The console's guard, through a real listener on loopback and the real
// application core behind it: only this service's own Host, no foreign
// Origin, the run's token on every change, never a CORS header.
#include "http/console_api.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "common/testing/main_loop_thread.h"
#include "config/testing/settings_home.h"
#include "config/settings.h"
#include "http/testing/raw_client.h"

namespace tarvo {
namespace {

using testing::MainLoopThread;
using testing::SettingsHome;

// Starts the real App on a main-loop thread, then an HttpServer on a loopback port. The server
// hands each request to ConsoleApi with a fixed 32-character token and answers 404 "elsewhere" for
// paths the console does not take.
class ConsoleApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_.Start();
    AppOptions options{home_.path(), "", "1.0", nullptr, {}};
    std::string error;
    bool started = false;
    // App::Start must run on the main loop's thread, and the ASSERT ends SetUp when start-up
    // fails.
    main_.OnMain([&] { started = app_.Start(options, error); });
    ASSERT_TRUE(started) << error;
    // Port 0 lets the system pick a free port. SetPort then tells the console which port counts as
    // its own Host.
    ASSERT_TRUE(server_.Start("127.0.0.1", 0, error)) << error;
    console_.SetPort(server_.Port());
    host_ = "127.0.0.1:" + std::to_string(server_.Port());
  }

  void TearDown() override {
    // Exit is requested on the main loop and Join waits for it to end before the server stops and
    // the settings are released.
    main_.OnMain([&] { app_.RequestExit(); });
    main_.Join();
    server_.Stop();
    Settings::Release();
  }

  std::string Send(const std::string& method, const std::string& path, const std::string& headers,
                   const std::string& body = "") {
    std::string request = method + " " + path + " HTTP/1.1\r\n" + headers + "Content-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return testing_http::Exchange(server_.Port(), request);
  }

  // Takes the three status digits after "HTTP/1.1 " (9 characters), e.g. "403" from "HTTP/1.1 403
  // Forbidden".
  static std::string Status(const std::string& answer) { return answer.substr(9, 3); }

  SettingsHome home_;
  MainLoopThread main_;
  App app_{main_.loop()};
  ConsoleApi console_{app_.console(), main_.loop(), "0123456789abcdef0123456789abcdef"};
  HttpServer server_{[this](const HttpRequest& request) {
    return console_.Handle(request).value_or(HttpResponse{404, "text/plain", {}, "elsewhere"});
  }};
  std::string host_;
};

TEST_F(ConsoleApiTest, OnlyThisServiceOnLoopbackWithTheTokenMayChangeAnything) {
  const std::string token = "X-Tarvo-Console: 0123456789abcdef0123456789abcdef\r\n";
  const std::string own_host = "Host: " + host_ + "\r\n";
  const std::string other_port = "Host: 127.0.0.1:" + std::to_string(server_.Port() + 1) + "\r\n";
  // A visible change (DefaultUnit from buc to kg) that the later checks can look for in the
  // settings.
  const std::string start = R"({"action":"set_setting","key":"DefaultUnit","value":"kg"})";
  struct Case {
    const char* what;
    std::string method, path, headers, body, status;
  };
  // A Host with another name, another port or no value is refused with 403, even for the page. A
  // foreign Origin is refused, and a change needs the exact token header. An action sent by GET is
  // 404, and an unknown action or a body that is not JSON is 400. A setting key the console does
  // not take still answers 200.
  const Case cases[] = {
      {"page", "GET", "/", own_host, "", "200"},
      {"page by name", "GET", "/", "Host: localhost:" + std::to_string(server_.Port()) + "\r\n", "", "200"},
      {"page, rebinding host", "GET", "/", "Host: attacker.example:" + std::to_string(server_.Port()) + "\r\n", "",
       "403"},
      {"page, other port", "GET", "/", other_port, "", "403"},
      {"page, no host", "GET", "/", "Host:\r\n", "", "403"},
      {"state", "GET", "/api/v1/console/state", own_host, "", "200"},
      {"state, rebinding host", "GET", "/api/v1/console/state", "Host: attacker.example\r\n", "", "403"},
      {"state, foreign origin", "GET", "/api/v1/console/state", own_host + "Origin: http://attacker.example\r\n", "",
       "403"},
      {"change, no token", "POST", "/api/v1/console/action", own_host, start, "403"},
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
    ASSERT_GE(answer.size(), 12u) << c.what;
    EXPECT_EQ(Status(answer), c.status) << c.what;
    // No answer, refused or not, may carry a CORS header.
    EXPECT_EQ(answer.find("Access-Control-Allow"), std::string::npos) << c.what;
  }
  // None of the refused requests changed a setting; the page carries the token.
  main_.OnMain([&] {
    // DefaultUnit still holds buc, so no request above changed it. SerialComPort stays off
    // /dev/null even though its request answered 200.
    EXPECT_EQ(Settings::Find("DefaultUnit")->GetValue(), "buc");
    EXPECT_NE(Settings::Find("SerialComPort")->GetValue(), "/dev/null");
  });
  // The page served for the own Host embeds the token, which is how the browser gets it.
  EXPECT_NE(Send("GET", "/", own_host).find("0123456789abcdef0123456789abcdef"), std::string::npos);

  // With everything right, the change is made and saved.
  std::string answer = Send("POST", "/api/v1/console/action", own_host + token, start);
  // Only with the own Host, the token and no Origin does the same change succeed, answer
  // {"ok":true} and reach the setting.
  EXPECT_EQ(Status(answer), "200");
  EXPECT_NE(answer.find(R"({"ok":true})"), std::string::npos) << answer;
  main_.OnMain([&] { EXPECT_EQ(Settings::Find("DefaultUnit")->GetValue(), "kg"); });
}

// Journal lines and messages both become state events, and since= filters them by sequence number.
TEST_F(ConsoleApiTest, StateCarriesTheEventsAfterTheOnesThePageHas) {
  main_.OnMain([&] {
    app_.AddJournalLine("COM1", "unu", StatusKind::kInformation);
    app_.ShowMessage("doi");
  });
  // since=0 returns every event so far, both the journal line and the message.
  std::string all = Send("GET", "/api/v1/console/state?since=0", "Host: " + host_ + "\r\n");
  EXPECT_NE(all.find(R"("text":"unu")"), std::string::npos);
  EXPECT_NE(all.find(R"("kind":"message")"), std::string::npos);
  uint64_t last = 0;
  main_.OnMain([&] { last = app_.journal().LastSequence(); });
  // Asking from the journal's last sequence gives an empty events array, so the page only gets
  // what it does not yet have.
  std::string newer = Send("GET", "/api/v1/console/state?since=" + std::to_string(last), "Host: " + host_ + "\r\n");
  EXPECT_EQ(newer.find(R"("text":"unu")"), std::string::npos);
  EXPECT_NE(newer.find(R"("events":[])"), std::string::npos);
  // A state request is the console's heartbeat.
  main_.OnMain([&] { EXPECT_TRUE(app_.ConsoleVisible()); });
}

}  // namespace
}  // namespace tarvo
