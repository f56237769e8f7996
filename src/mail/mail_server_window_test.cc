// The mail server window on a real main loop and settings file: what it
// shows, what "Salveaza Modificari" and "Anuleaza" leave in the file, and
// what "Testeaza" hands to the sender and shows after it. The sender here
// records its call; the real one is tested against an SMTP server with the
// rest of the mail code and from the console.
#include "mail/mail_server_window.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <vector>

#include "common/testing/main_loop_thread.h"
#include "common/text.h"
#include "config/testing/settings_home.h"

namespace tarvo {
namespace {

// Starts from a settings file holding all five keys, a running main loop and a window built on it.
// The fake sender records the server it gets and blocks until the test fulfils answer_.
class MailServerWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.WriteSettings({{"SMTP_USE_OWN_SERVER", "1"},
                         {"SMTP_SERVER", "mail.shop.ro"},
                         {"SMTP_PORT", "587"},
                         {"SMTP_USER_NAME", "casa@shop.ro"},
                         {"SMTP_PASSWORD", "s3cret"}});
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    // Started before the window is made, since its methods must run on the main loop's thread.
    main_.Start();
    main_.OnMain([&] {
      window_ = std::make_unique<TF_Mail_Server_Settings>(
          main_.loop(),
          [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            messages_.push_back(text);
          },
          [this](const SmtpServer& server, std::string& error) {
            {
              std::lock_guard lock(mutex_);
              sent_to_.push_back(server);
            }
            // get_future may be called only once per promise, so each test lets at most one send
            // get this far.
            bool ok = answer_.get_future().get();  // the test decides when the server answers
            if (!ok) error = "Eroare Conectare:Connection refused";
            return ok;
          });
      window_->Show();
    });
  }
  // Without an answer, the window's destructor would join a worker that never returns.
  void TearDown() override {
    // A test that failed before answering would keep the window's thread waiting.
    try {
      // Throws future_error when the test already answered; that case is caught and ignored.
      answer_.set_value(false);
    } catch (const std::future_error&) {
    }
    // Destroyed on the main thread as the window's contract asks; its join returns because answer_
    // is set by now.
    main_.OnMain([&] { window_.reset(); });
    main_.Stop();
  }
  MailServerView View() {
    MailServerView view;
    // Read on the main thread, which owns the window's fields.
    main_.OnMain([&] { view = window_->View(); });
    return view;
  }
  std::vector<std::string> Messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<SmtpServer> SentTo() {
    std::lock_guard lock(mutex_);
    return sent_to_;
  }

  testing::SettingsHome home_;
  testing::MainLoopThread main_;
  std::unique_ptr<TF_Mail_Server_Settings> window_;
  std::promise<bool> answer_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
  std::vector<SmtpServer> sent_to_;
};

TEST_F(MailServerWindowTest, ShowsTheSettingsButOnlyWhetherAPasswordIsSet) {
  MailServerView view = View();
  EXPECT_TRUE(view.own_server);
  EXPECT_TRUE(view.fields_visible);
  EXPECT_EQ(view.server, "mail.shop.ro");
  EXPECT_EQ(view.port, "587");
  EXPECT_EQ(view.user, "casa@shop.ro");
  EXPECT_TRUE(view.password_set);
  // Turning the box off hides the fields and the test button.
  main_.OnMain([&] { window_->SetOwnServer(false); });
  EXPECT_FALSE(View().fields_visible);
  main_.OnMain([&] { window_->SetPassword(""); });
  EXPECT_FALSE(View().password_set);
}

TEST_F(MailServerWindowTest, SaveWritesTheFiveSettingsAndCancelWritesNothing) {
  std::string before = home_.Read("settings.ini");
  main_.OnMain([&] {
    window_->SetServer("smtp.other.ro");
    // The port would become "25", but Cancel saves nothing, so the file must match its earlier
    // bytes.
    window_->SetPort("2a5\n");
    window_->Cancel();
  });
  EXPECT_TRUE(View().closed);
  EXPECT_EQ(home_.Read("settings.ini"), before);

  main_.OnMain([&] {
    // A fresh window with no sender: Save never calls it. It replaces the cancelled window, which
    // had no test running.
    window_ = std::make_unique<TF_Mail_Server_Settings>(main_.loop(), [](const std::string&) {}, nullptr);
    window_->Show();
    window_->SetOwnServer(false);
    // The line break goes and the bracket stays: "smtp.other.ro[Brannic]".
    window_->SetServer("smtp.other.ro\r\n[Brannic]");
    window_->SetPort("2a6");
    window_->SetUser("user@other.ro");
    window_->SetPassword("new\npass");
  });
  EXPECT_EQ(View().port, "26") << "the port box takes digits only";
  std::string error;
  bool saved = false;
  main_.OnMain([&] { saved = window_->Save(error); });
  ASSERT_TRUE(saved) << error;
  EXPECT_TRUE(View().closed);
  std::string file = home_.Read("settings.ini");
  // Each of the five keys must hold the window's value, flag written as "0".
  for (const char* line : {"SMTP_USE_OWN_SERVER=0", "SMTP_SERVER=smtp.other.ro[Brannic]", "SMTP_PORT=26",
                           "SMTP_USER_NAME=user@other.ro", "SMTP_PASSWORD=newpass"}) {
    EXPECT_TRUE(Contains(file, line)) << line << " missing from\n" << file;
  }
}

TEST_F(MailServerWindowTest, TestSendsTheFieldsAsTheyStandAndShowsTheOutcome) {
  main_.OnMain([&] {
    window_->SetServer("  127.0.0.1 ");
    window_->SetPort("2525");
    window_->Test();
    // Ignored because testing_ is already true, hence exactly one entry in SentTo below.
    window_->Test();  // one test at a time
  });
  // testing_ is set on the main thread before the worker starts, so it is seen before the send
  // completes.
  ASSERT_TRUE(main_.WaitFor([&] { return window_->View().testing; }));
  ASSERT_TRUE(main_.WaitFor([&] { return SentTo().size() == 1; }));
  std::vector<SmtpServer> sent = SentTo();
  EXPECT_EQ(sent[0].host, "127.0.0.1");
  EXPECT_EQ(sent[0].port, 2525);
  EXPECT_EQ(sent[0].user_name, "casa@shop.ro");
  // The password was never edited, so it is the one Show loaded.
  EXPECT_EQ(sent[0].password, "s3cret") << "the stored password when none was typed";
  // No message while the fake sender still blocks.
  EXPECT_TRUE(Messages().empty());
  // Releases the worker, whose outcome is then posted to the main loop.
  answer_.set_value(true);
  ASSERT_TRUE(main_.WaitFor([&] { return !window_->View().testing; }));
  EXPECT_EQ(Messages(), std::vector<std::string>{TF_Mail_Server_Settings::kTestSent});
  EXPECT_EQ(SentTo().size(), 1u);
  // Nothing of the test is saved.
  EXPECT_TRUE(Contains(home_.Read("settings.ini"), "SMTP_SERVER=mail.shop.ro"));
}

TEST_F(MailServerWindowTest, AFailedTestShowsTheSendersTextAndAnEmptyPortSendsNothing) {
  // Answered before Test, so the fake sender returns false at once.
  answer_.set_value(false);
  main_.OnMain([&] { window_->Test(); });
  ASSERT_TRUE(main_.WaitFor([&] { return Messages().size() == 1; }));
  // The sender's error text reaches the message box word for word.
  EXPECT_EQ(Messages()[0], "Eroare Conectare:Connection refused");
  EXPECT_FALSE(View().testing);

  main_.OnMain([&] {
    // An empty port fails ParseInt32: a message, no worker, and the promise is not touched again.
    window_->SetPort("");
    window_->Test();
  });
  ASSERT_TRUE(main_.WaitFor([&] { return Messages().size() == 2; }));
  // Shows the port as typed between quotes, here empty.
  EXPECT_EQ(Messages()[1], "'' is not a valid integer value");
  EXPECT_EQ(SentTo().size(), 1u);
}

}  // namespace
}  // namespace tarvo
