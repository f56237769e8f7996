/*
 * Holds the window's fields as strings: Show fills them from five settings, the setters edit them,
 * and Save writes them back. Test parses the port, copies the fields and runs the injected sender
 * on a thread the window owns. That thread posts the outcome to the main loop, where TestEnded
 * clears testing_ and shows the message. The weak copy of alive_ lets a posted outcome find the
 * window gone and be dropped.
 */
#include "mail/mail_server_window.h"

#include <utility>

#include "common/main_loop.h"
#include "common/text.h"
#include "config/setting_keys.h"
#include "config/setting_readers.h"
#include "config/settings.h"

namespace tarvo {

namespace {

constexpr const char* kOwnServerKey = setting_key::kSmtpUseOwnServer;
constexpr const char* kServerKey = setting_key::kSmtpServer;
constexpr const char* kPortKey = setting_key::kSmtpPort;
constexpr const char* kUserKey = setting_key::kSmtpUserName;
constexpr const char* kPasswordKey = setting_key::kSmtpPassword;

// Removes every CR and LF rather than cutting at the first one: "smtp.other.ro\r\n[Brannic]"
// becomes "smtp.other.ro[Brannic]".
std::string OneLine(const std::string& text) { return ReplaceAll(ReplaceAll(text, "\r", ""), "\n", ""); }

}  // namespace

TF_Mail_Server_Settings::TF_Mail_Server_Settings(MainLoop& loop, MessageBox show_message, TestSender send_test)
    : loop_(loop), show_message_(std::move(show_message)), send_test_(std::move(send_test)) {}

TF_Mail_Server_Settings::~TF_Mail_Server_Settings() {
  // The worker captures this, so the window must outlive it; a result it already posted is dropped
  // later because alive_ dies with the window.
  if (test_thread_.joinable()) test_thread_.join();
}

void TF_Mail_Server_Settings::Show() {
  // Reopening clears closed_ only; testing_ is left alone, so a test started before still reports.
  closed_ = false;
  own_server_ = ReadFlag(kOwnServerKey);
  server_ = Settings::Value(kServerKey);
  port_ = Settings::Value(kPortKey);
  user_ = Settings::Value(kUserKey);
  password_ = Settings::Value(kPasswordKey);
}

void TF_Mail_Server_Settings::SetServer(const std::string& text) { server_ = OneLine(text); }
void TF_Mail_Server_Settings::SetUser(const std::string& text) { user_ = OneLine(text); }
void TF_Mail_Server_Settings::SetPassword(const std::string& text) { password_ = OneLine(text); }

void TF_Mail_Server_Settings::SetPort(const std::string& text) {
  // Only ASCII digits are kept: "2a6" gives "26", "2a5\n" gives "25". An empty port can remain,
  // and Test refuses it.
  port_.clear();
  for (char c : text) {
    if (c >= '0' && c <= '9') port_ += c;
  }
}

bool TF_Mail_Server_Settings::Save(std::string& error) {
  // Saved in this order, stopping at the first failure. Keys before it stay written, and closed_
  // stays false, so the window remains open.
  const std::pair<const char*, std::string> values[] = {{kOwnServerKey, own_server_ ? "1" : "0"},
                                                        {kServerKey, server_},
                                                        {kPortKey, port_},
                                                        {kUserKey, user_},
                                                        {kPasswordKey, password_}};
  for (const auto& [key, value] : values) {
    if (!Settings::Save(key, value, error)) return false;
  }
  closed_ = true;
  return true;
}

void TF_Mail_Server_Settings::Test() {
  // A second press while a test runs does nothing, so there is one worker at a time.
  if (testing_) return;
  SmtpServer server;
  // An empty or overlong port fails here before any thread starts, and testing_ stays false.
  if (!ParseInt32(port_, server.port)) {
    // What the desktop toolkit said of a number it could not read.
    show_message_("'" + port_ + "' is not a valid integer value");
    return;
  }
  // Only the host is trimmed here; user and password go as typed, less line breaks.
  server.host = Trim(server_);
  server.user_name = user_;
  server.password = password_;
  // testing_ being false means the last worker has posted its result. It must still be joined,
  // because assigning over a joinable std::thread calls std::terminate.
  if (test_thread_.joinable()) test_thread_.join();  // the last test has already reported
  testing_ = true;
  std::weak_ptr<bool> alive = alive_;
  // The worker gets copies of the fields and the sender, so edits made on the main thread
  // meanwhile cannot reach the running send.
  test_thread_ = std::thread([this, alive, server, send = send_test_, &loop = loop_] {
    std::string error;
    bool sent = send(server, error);
    loop.PostToMain([this, alive, sent, error] {
      // Runs on the main loop thread; if the window was destroyed since, the lock fails and
      // nothing is shown.
      if (alive.lock()) TestEnded(sent, error);
    });
  });
}

void TF_Mail_Server_Settings::TestEnded(bool sent, const std::string& error) {
  testing_ = false;
  // Failure shows the sender's error text unchanged, for example "Eroare Conectare:Connection
  // refused".
  show_message_(sent ? kTestSent : error);
}

MailServerView TF_Mail_Server_Settings::View() const {
  MailServerView view;
  view.closed = closed_;
  view.own_server = own_server_;
  view.server = server_;
  view.port = port_;
  view.user = user_;
  // Only the presence of a password reaches the view.
  view.password_set = !password_.empty();
  view.fields_visible = own_server_;
  view.testing = testing_;
  return view;
}

}  // namespace tarvo
