#include "mail/send_mail_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/text.h"
#include "config/testing/settings_home.h"
#include "mail/outbox.h"
#include "mail/testing/smtp_server_process.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A server down for a day must not add a line to the error log every pass,
// however many mails wait for it.
TEST(RepeatedFailureLog, LogsAMailsFailureOnceUntilItChangesOrTheMailGoesOut) {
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
    const char* mail;
    const char* text;  // nullptr: the mail went out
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
      {"Z_000001", "SendCurrentFolder SMTP Send:451", 3},
      {"Z_000001", "SendCurrentFolder SMTP Connect:refused", 4},
      {"Z_000002", "SendCurrentFolder SMTP Connect:refused", 5},
      // Two mails tried in turn, each failing as before: nothing new.
      {"Z_000001", "SendCurrentFolder SMTP Connect:refused", 5},
      {"Z_000002", "SendCurrentFolder SMTP Connect:refused", 5},
      {"Z_000002", nullptr, 5},
      {"Z_000002", "SendCurrentFolder SMTP Connect:refused", 6},
      {"Z_000001", "SendCurrentFolder SMTP Connect:refused", 6},
  };
  for (const Step& step : steps) {
    if (step.text == nullptr) {
      log.Success(step.mail);
    } else {
      log.Failure(step.mail, step.text);
    }
    EXPECT_EQ(lines(), step.lines_after) << step.mail << " " << (step.text ? step.text : "sent");
  }
}

TEST(MailRetries, EachFailureDoublesTheMailsPauseUpToTenMinutes) {
  const std::pair<int, std::chrono::seconds> pauses[] = {{1, 5s},   {2, 10s},   {3, 20s},   {4, 40s},
                                                         {7, 320s}, {8, 600s}, {30, 600s}, {1000, 600s}};
  for (const auto& [failures, pause] : pauses) EXPECT_EQ(MailRetries::Pause(failures), pause) << failures;

  MailRetries retries;
  const auto t0 = MailRetries::Clock::time_point{} + 1h;
  EXPECT_FALSE(retries.Pausing("Z_000001", t0));
  retries.Failed("Z_000001", t0);
  EXPECT_TRUE(retries.Pausing("Z_000001", t0 + 4s));
  EXPECT_FALSE(retries.Pausing("Z_000002", t0 + 4s)) << "only the mail that failed waits";
  EXPECT_FALSE(retries.Pausing("Z_000001", t0 + 5s));
  retries.Failed("Z_000001", t0 + 5s);
  EXPECT_TRUE(retries.Pausing("Z_000001", t0 + 14s));
  EXPECT_FALSE(retries.Pausing("Z_000001", t0 + 15s));
  retries.KeepOnly({"Z_000002"});
  EXPECT_FALSE(retries.Pausing("Z_000001", t0 + 6s)) << "a mail no longer queued is forgotten";
  retries.Failed("Z_000001", t0 + 20s);
  EXPECT_FALSE(retries.Pausing("Z_000001", t0 + 25s)) << "and starts again at the first pause";
}

constexpr const char* kSender = "rapoarte@magazin-demo.ro";
constexpr const char* kPassword = "Parola-Coada-5150";
constexpr const char* kGood = "contabil@firma-demo.ro";
constexpr const char* kMistyped = "contabli@firma-demo.ro";
constexpr const char* kFull = "patron@firma-demo.ro";

// The sender's passes run one by one against a real SMTP server on loopback
// that refuses one recipient for good (550) and another for now (451).
class SenderPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server_.Port(), 0) << "no SMTP test server (python3-aiosmtpd)";
    home_.WriteSettings({{"SMTP_USE_OWN_SERVER", "1"},
                         {"SMTP_SERVER", "127.0.0.1"},
                         {"SMTP_PORT", std::to_string(server_.Port())},
                         {"SMTP_USER_NAME", kSender},
                         {"SMTP_PASSWORD", kPassword}});
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
  }

  // A complete mail folder in OutBox, written as a producer does.
  void Queue(const std::string& name, const std::string& destination) {
    fs::path folder, attachments;
    std::string error;
    ASSERT_TRUE(CreateOutBoxFolderDocumentName(name, folder, attachments, error)) << error;
    ASSERT_TRUE(WriteMailDestination(folder, destination, error)) << error;
    ASSERT_TRUE(WriteMailSubject(folder, "Magazin Demo " + name, error)) << error;
    ASSERT_TRUE(WriteMailBody(folder, "text", error)) << error;
    ASSERT_TRUE(DeleteInProgressFile(folder, error)) << error;
  }
  bool In(const char* box, const std::string& name) const {
    return fs::is_directory(home_.path() / "Mail" / box / name);
  }
  // The subjects the server took, in order.
  std::vector<std::string> Received() const {
    std::vector<std::string> subjects;
    for (const auto& mail : server_.Mails()) {
      size_t at = mail.find("Subject: ");
      subjects.push_back(at == std::string::npos ? "" : mail.substr(at + 9, mail.find("\r\n", at) - at - 9));
    }
    return subjects;
  }

  testing::SmtpServerProcess server_{{.tls = false, .user = kSender, .password = kPassword, .refuse = false},
                                     {.for_good = {kMistyped}, .for_now = {kFull}}};
  testing::SettingsHome home_;
  std::vector<std::pair<std::string, std::string>> published_;  // text, mail
  std::vector<std::pair<std::string, std::string>> given_up_;    // mail, reason
  Send_mail_thread sender_{
      [this](const std::string& text, const std::string& mail) { published_.emplace_back(text, mail); },
      [this](const std::string& mail, const std::string& reason) { given_up_.emplace_back(mail, reason); }};
};

// A mistyped address typed into the final export window must not hold back
// the Z reports and the monthly export queued after it.
TEST_F(SenderPassTest, AMailRefusedForGoodGoesToErrorBoxAndTheOthersGoOut) {
  const std::string declaration = "Export_XML_Luna_02_2024_at_05_03_2024_10_15_42";
  Queue(declaration, kMistyped);
  Queue("XML_202402", kGood);
  Queue("Z_000045", kGood);

  sender_.RunPass();
  ASSERT_FALSE(published_.empty());
  EXPECT_TRUE(In("ErrorBox", declaration)) << published_[0].first;
  EXPECT_FALSE(In("OutBox", declaration));
  std::string error_txt = home_.Read("Mail/ErrorBox/" + declaration + "/error.txt");
  EXPECT_TRUE(StartsWith(error_txt, "SendCurrentFolder SMTP Send:")) << error_txt;
  // The server's own reply closes the text, as it refused the address.
  const size_t reply = error_txt.rfind(" (");
  ASSERT_NE(reply, std::string::npos) << error_txt;
  EXPECT_EQ(error_txt.substr(reply), " (550 5.1.1 Adresa destinatarului nu exista)") << error_txt;
  ASSERT_EQ(given_up_.size(), 1u);
  EXPECT_EQ(given_up_[0].first, declaration);
  EXPECT_EQ(given_up_[0].second, error_txt);
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0], std::make_pair("ERROR:" + error_txt, declaration));

  sender_.RunPass();
  sender_.RunPass();
  EXPECT_TRUE(In("SentBox", "XML_202402"));
  EXPECT_TRUE(In("SentBox", "Z_000045"));
  EXPECT_EQ(Received(), (std::vector<std::string>{"Magazin Demo XML_202402", "Magazin Demo Z_000045"}));
  sender_.RunPass();
  EXPECT_EQ(published_.back(), std::make_pair(std::string("ALL SENT"), std::string()));
  EXPECT_EQ(given_up_.size(), 1u) << "said once";
  EXPECT_EQ(Count(home_.Read("error.log"), "550 5.1.1"), 1u) << home_.Read("error.log");
}

// A refusal for now keeps the mail queued, but it waits its pause while the
// mails after it are tried.
TEST_F(SenderPassTest, AMailRefusedForNowStaysQueuedAndPausesWhileTheOthersGoOut) {
  Queue("XML_202402", kFull);
  Queue("Z_000045", kGood);
  Queue("Z_000046", kGood);

  sender_.RunPass();
  EXPECT_TRUE(In("OutBox", "XML_202402"));
  ASSERT_EQ(published_.size(), 1u);
  EXPECT_EQ(published_[0].second, "XML_202402");
  EXPECT_TRUE(Contains(published_[0].first, "451 4.2.0")) << published_[0].first;
  sender_.RunPass();
  sender_.RunPass();
  EXPECT_EQ(Received(), (std::vector<std::string>{"Magazin Demo Z_000045", "Magazin Demo Z_000046"}));
  // Only the paused mail is left: the pass neither sends nor says "ALL SENT".
  const size_t published = published_.size();
  sender_.RunPass();
  EXPECT_EQ(published_.size(), published);
  EXPECT_TRUE(In("OutBox", "XML_202402"));
  EXPECT_FALSE(fs::exists(home_.path() / "Mail/OutBox/XML_202402/sent"));
  EXPECT_TRUE(given_up_.empty());
}

// A line of destination.txt is put between "<" and ">" in RCPT TO: one that
// would close the brackets itself never reaches the server.
TEST_F(SenderPassTest, ADestinationThatWouldEndItsBracketsEarlyIsRefused) {
  Queue("Z_000047", std::string(kGood) + "> NOTIFY=NEVER");
  sender_.RunPass();
  EXPECT_TRUE(In("ErrorBox", "Z_000047"));
  EXPECT_EQ(home_.Read("Mail/ErrorBox/Z_000047/error.txt"),
            std::string("AddDestinationsToMessage: adresa nu poate fi folosita: ") + kGood + "> NOTIFY=NEVER");
  EXPECT_TRUE(server_.Mails().empty());
}

}  // namespace
}  // namespace tarvo
