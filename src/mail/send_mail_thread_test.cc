#include "mail/send_mail_thread.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "config/testing/settings_home.h"

namespace tarvo {
namespace {

// A server down for a day must not add a line to the error log every pass.
TEST(RepeatedFailureLog, LogsAFailureOnceUntilItChangesOrAMailGoesOut) {
  testing::SettingsHome home;
  RepeatedFailureLog log;
  // Each entry of the error log has one "Error:" line.
  auto lines = [&] {
    std::string log = home.Read("error.log");
    size_t count = 0;
    for (size_t at = log.find("\nError:"); at != std::string::npos; at = log.find("\nError:", at + 1)) ++count;
    return count;
  };
  struct Step {
    const char* mail;  // empty: a mail went out
    const char* text;
    size_t lines_after;
  };
  const Step steps[] = {
      {"Z_000001", "SendCurrentFolder SMTP Connect:refused", 1},
      {"Z_000001", "SendCurrentFolder SMTP Connect:refused", 1},
      {"Z_000001", "SendCurrentFolder SMTP Connect:refused", 1},
      // Only the figures differ (how long the refusal took): the same failure.
      {"Z_000001", "SendCurrentFolder SMTP Connect:refused after 3 ms", 2},
      {"Z_000001", "SendCurrentFolder SMTP Connect:refused after 0 ms", 2},
      {"Z_000001", "SendCurrentFolder SMTP Connect:refused after 1017 ms", 2},
      {"Z_000001", "SendCurrentFolder SMTP Send:550", 3},
      {"Z_000001", "SendCurrentFolder SMTP Connect:refused", 4},
      {"Z_000002", "SendCurrentFolder SMTP Connect:refused", 5},
      {"", "", 5},
      {"Z_000002", "SendCurrentFolder SMTP Connect:refused", 6},
  };
  for (const Step& step : steps) {
    if (*step.mail == '\0') {
      log.Success();
    } else {
      log.Failure(step.mail, step.text);
    }
    EXPECT_EQ(lines(), step.lines_after) << step.mail << " " << step.text;
  }
}

}  // namespace
}  // namespace tarvo
