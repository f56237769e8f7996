// The mail server window, TF_Mail_Server_Settings: the built-in account or
// an own SMTP server, saved only on "Salveaza Modificari", and a test mail
// sent with the fields as they stand. The password never leaves this object
// except towards the settings file and the SMTP server: the view says only
// whether one is set. Nothing here draws: the console shows View().
//
// Thread contract: every method, and the destructor, runs on the main loop's
// thread. The test mail goes out on a thread of the window, which posts its
// answer to the main loop (dropped once the window is gone); the destructor
// waits for that thread, so the owner keeps one window for its life and
// shows it again rather than making a new one while a test runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "mail/mail_sender.h"

namespace tarvo {

class MainLoop;

struct MailServerView {
  bool closed = false;
  bool own_server = false;
  std::string server;
  std::string port;
  std::string user;
  bool password_set = false;
  bool fields_visible = false;  // the fields and "Testeaza" follow the check box
  bool testing = false;
};

class TF_Mail_Server_Settings {
 public:
  using MessageBox = std::function<void(const std::string& text)>;
  using TestSender = std::function<bool(const SmtpServer& server, std::string& error)>;

  static constexpr const char* kTestSent = "Mesaj trimis cu succes";

  TF_Mail_Server_Settings(MainLoop& loop, MessageBox show_message, TestSender send_test);
  ~TF_Mail_Server_Settings();
  TF_Mail_Server_Settings(const TF_Mail_Server_Settings&) = delete;
  TF_Mail_Server_Settings& operator=(const TF_Mail_Server_Settings&) = delete;

  // Opens the window (again) with the fields filled from the five settings.
  // A test still running from an earlier opening reports as usual.
  void Show();

  // The boxes are one line each: line breaks are dropped, and the port box
  // takes digits only.
  void SetOwnServer(bool on) { own_server_ = on; }
  void SetServer(const std::string& text);
  void SetPort(const std::string& text);
  void SetUser(const std::string& text);
  void SetPassword(const std::string& text);

  // "Salveaza Modificari": the five settings, each saved as it is set, then
  // the window closes. False with the reason when one cannot be saved; the
  // window stays open.
  bool Save(std::string& error);
  // "Anuleaza".
  void Cancel() { closed_ = true; }
  // "Testeaza": one test mail at a time; its outcome is a message box.
  void Test();

  bool Closed() const { return closed_; }
  bool Busy() const { return testing_; }
  MailServerView View() const;

 private:
  void TestEnded(bool sent, const std::string& error);

  MainLoop& loop_;
  MessageBox show_message_;
  TestSender send_test_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool own_server_ = false;
  std::string server_;
  std::string port_;
  std::string user_;
  std::string password_;
  bool closed_ = false;
  bool testing_ = false;
  std::thread test_thread_;
};

}  // namespace tarvo
