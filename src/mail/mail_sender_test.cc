/*
 * Runs SendTestMail against local SMTP server processes with a settings file whose SMTP_CA_FILE is
 * written per case. It checks the headers of the mail that arrives. For each failure it checks the
 * error prefix, a detail from the server or library, and that the real password stays out of the
 * error text.
 */
#include "mail/mail_sender.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "config/testing/settings_home.h"
#include "mail/testing/smtp_server_process.h"

namespace tarvo {
namespace {

constexpr const char* kUser = "rapoarte@magazin-demo.ro";
constexpr const char* kPassword = "Parola-Test-4242";

// "Testeaza" against a real server: what the operator is told in each case.
class TestMailTest : public ::testing::Test {
 protected:
  // The server's certificate is trusted only through this file, so each case writes and loads its
  // own.
  void LoadSettings(const std::string& ca_file) {
    home_.WriteSettings({{"SMTP_CA_FILE", ca_file}});
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
  }
  testing::SettingsHome home_;
};

TEST_F(TestMailTest, GoesOutOverStartTlsWithLogin) {
  testing::SmtpServerProcess server({.tls = true, .user = kUser, .password = kPassword, .refuse = false});
  // Port 0 means the server process did not start; the message names the Python package it needs.
  ASSERT_NE(server.Port(), 0) << "no SMTP test server (python3-aiosmtpd)";
  LoadSettings(server.CaFile().string());
  std::string error;
  ASSERT_TRUE(SendTestMail({"127.0.0.1", server.Port(), kUser, kPassword}, error)) << error;
  auto mails = server.Mails();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_TRUE(Contains(mails[0], "Subject: Mail de test\r\n")) << mails[0];
  EXPECT_TRUE(Contains(mails[0], std::string("From: \"Rapoarte Tarvo\" <") + kUser + ">\r\n")) << mails[0];
  EXPECT_TRUE(Contains(mails[0], std::string("To: ") + kUser + "\r\n")) << mails[0];
}

TEST_F(TestMailTest, FailuresSayWhetherTheSessionOrTheMailFailed) {
  testing::SmtpServerProcess secure({.tls = true, .user = kUser, .password = kPassword, .refuse = false});
  testing::SmtpServerProcess refusing({.tls = false, .user = kUser, .password = kPassword, .refuse = true});
  ASSERT_NE(secure.Port(), 0) << "no SMTP test server (python3-aiosmtpd)";
  // A loopback port nobody listens on, for the connect failure.
  const int closed_port = testing::FreeLoopbackPort();
  struct Case {
    const char* what;
    std::string ca_file;
    SmtpServer server;
    const char* prefix;
    const char* detail;
  };
  // The refusing server offers no TLS, so the session opens and its 550 is about the mail, giving
  // the second prefix rather than the first.
  const Case cases[] = {
      {"nothing listens", "", {"127.0.0.1", closed_port, kUser, kPassword}, "Eroare Conectare:", "connect"},
      {"wrong password", secure.CaFile(), {"127.0.0.1", secure.Port(), kUser, "wrong"}, "Eroare Conectare:", "535"},
      {"untrusted certificate", "", {"127.0.0.1", secure.Port(), kUser, kPassword}, "Eroare Conectare:",
       "certificate"},
      {"mail refused", "", {"127.0.0.1", refusing.Port(), kUser, kPassword}, "Eroare Trimitere Mail:", "550"},
  };
  for (const Case& c : cases) {
    // Released before reloading, since each case brings its own SMTP_CA_FILE value.
    home_.ReleaseSettings();
    LoadSettings(c.ca_file);
    std::string error;
    EXPECT_FALSE(SendTestMail(c.server, error)) << c.what;
    EXPECT_TRUE(StartsWith(error, c.prefix)) << c.what << ": " << error;
    EXPECT_TRUE(Contains(error, c.detail)) << c.what << ": " << error;
    EXPECT_FALSE(Contains(error, kPassword)) << c.what;
  }
  // Every case on the secure server stops at login or at the certificate, so no mail reaches it.
  EXPECT_TRUE(secure.Mails().empty());
}

}  // namespace
}  // namespace tarvo
