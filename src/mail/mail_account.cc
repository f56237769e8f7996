/*
 * Fills a MailAccount from the settings store in one of two ways, chosen by the own-server flag,
 * and reports through the bool and one operator sentence when mail cannot go out. The built-in
 * branch takes server, sender and password from the SMTP_BUILTIN_* keys; the own branch takes them
 * from SMTP_SERVER, the port setting and the user name.
 */
#include "mail/mail_account.h"

#include "common/text.h"
#include "config/setting_keys.h"
#include "config/setting_readers.h"
#include "config/settings.h"
#include "mail/email_address.h"

namespace tarvo {

namespace {

constexpr int kDefaultSmtpPort = 25;

}  // namespace

int ConfiguredSmtpPort(const std::string& setting_text) {
  return NumberFromText(setting_text, kDefaultSmtpPort);
}

bool ReadMailAccount(MailAccount& account, std::string& unavailable) {
  // Reset first, so a reused account keeps nothing from an earlier read, such as an old port.
  account = MailAccount{};
  account.server.ca_file = Trim(Settings::Value("SMTP_CA_FILE"));
  std::string builtin_sender = Trim(Settings::Value("SMTP_BUILTIN_SENDER"));
  if (!ReadFlag(setting_key::kSmtpUseOwnServer)) {
    account.server.host = Trim(Settings::Value("SMTP_BUILTIN_SERVER"));
    account.server.port = kDefaultSmtpPort;
    account.server.user_name = builtin_sender;
    account.server.password = Settings::Value("SMTP_BUILTIN_PASSWORD");
    account.sender = builtin_sender;
    if (account.server.host.empty() || builtin_sender.empty()) {
      unavailable =
          "Mailurile raman in OutBox: contul de mail implicit nu este configurat, iar serverul SMTP propriu nu "
          "este ales in Setari Server Mail.";
      return false;
    }
    return true;
  }
  account.server.host = Trim(Settings::Value("SMTP_SERVER"));
  account.server.port = ReadNumber(setting_key::kSmtpPort, kDefaultSmtpPort);
  account.server.user_name = Settings::Value("SMTP_USER_NAME");
  account.server.password = Settings::Value("SMTP_PASSWORD");
  std::string user = Trim(account.server.user_name);
  account.sender = !builtin_sender.empty() ? builtin_sender : IsValidEmailAddress(user) ? user : "";
  if (account.server.host.empty()) {
    unavailable = "Mailurile raman in OutBox: serverul SMTP propriu nu este completat in Setari Server Mail.";
    return false;
  }
  if (account.sender.empty()) {
    unavailable =
        "Mailurile raman in OutBox: userul serverului SMTP propriu nu este o adresa de e-mail, deci mailurile nu "
        "au adresa de expeditor.";
    return false;
  }
  return true;
}

}  // namespace tarvo
