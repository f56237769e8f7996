// The mail sender's start and end as the core runs them: what the logs and
// the operator are told, also when no thread can be made for it.
#include "app/mail_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/testing/main_loop_thread.h"
#include "config/testing/settings_home.h"
#include "mail/send_mail_thread.h"

namespace tarvo {
namespace {

// The fixture uses a settings home that points SMTP at the loopback address, and a main loop
// running on its own thread so that posts made for the sender can be executed. The operator's
// journal lines and messages are collected in vectors for checking.
class MailServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty file named debug in the home switches the activity log on, so the start messages
    // can be found in activity.log.
    std::ofstream(home_.path() / "debug");  // the activity log on
    home_.WriteSettings({{"SMTP_USE_OWN_SERVER", "1"}, {"SMTP_SERVER", "127.0.0.1"}});
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    main_.Start();
  }
  MailService::Operator ToOperator() {
    return {[this](const std::string& title, const std::string& text) { lines_.push_back(title + ": " + text); },
            [this](const std::string& text) { messages_.push_back(text); }};
  }

  testing::SettingsHome home_;
  testing::MainLoopThread main_;
  std::vector<std::string> lines_;
  std::vector<std::string> messages_;
};

TEST_F(MailServiceTest, TheSenderIsAnnouncedInTheActivityLogAndItsEndToTheOperator) {
  MailService service(main_.loop(), ToOperator());
  service.Start();
  EXPECT_TRUE(service.Running());
  const std::string activity = home_.Read("activity.log");
  // Comparing the two offsets proves that "Creating" was logged before "Created".
  const size_t creating = activity.find("Creating Mail Thread");
  const size_t created = activity.find("Mail Thread Created");
  ASSERT_NE(creating, std::string::npos) << activity;
  ASSERT_NE(created, std::string::npos) << activity;
  EXPECT_LT(creating, created);
  EXPECT_TRUE(messages_.empty());
  service.Stop();
  EXPECT_EQ(messages_, std::vector<std::string>{"Mail thread finished"});
  // A normal start and stop leave the error log empty.
  EXPECT_EQ(home_.Read("error.log"), "");
}

TEST_F(MailServiceTest, ASenderThatCannotStartIsLoggedAndNothingRuns) {
  // This injected starter refuses with a system-style reason without making a thread, which drives
  // Start into its failure branch.
  MailService service(main_.loop(), ToOperator(), [](Send_mail_thread&, std::string& error) {
    error = "Resource temporarily unavailable";
    return false;
  });
  service.Start();
  EXPECT_FALSE(service.Running());
  EXPECT_NE(home_.Read("error.log").find("Error starting EmailThread:Resource temporarily unavailable"),
            std::string::npos)
      << home_.Read("error.log");
  // The failure branch returns before "Mail Thread Created" is logged.
  EXPECT_EQ(home_.Read("activity.log").find("Mail Thread Created"), std::string::npos);
  // Stop after a failed start finds no sender and tells the operator nothing.
  service.Stop();
  EXPECT_TRUE(messages_.empty()) << "no sender ran, so none finished";
}

}  // namespace
}  // namespace tarvo
