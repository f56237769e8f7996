/*
 * Sends one test mail from the server's user name back to itself over a fresh SmtpClient and
 * MailMessage. It turns the client's outcome into the settings window's two error prefixes.
 */
#include "mail/mail_sender.h"

#include <ctime>

#include "common/text.h"
#include "config/settings.h"
#include "mail/mail_message.h"
#include "mail/smtp_client.h"

namespace tarvo {

bool SendTestMail(const SmtpServer& server, std::string& error) {
  // SMTP_CA_FILE is read from the loaded settings on every call, so a reloaded settings file
  // applies to the next send. Host and CA path are trimmed; the login name is passed as typed.
  SmtpAccount account{Trim(server.host), server.port, server.user_name, server.password,
                      Trim(Settings::Value("SMTP_CA_FILE"))};
  // The trimmed user name is both sender and recipient.
  const std::string address = Trim(server.user_name);
  SmtpClient client;
  MailMessage message(client);
  message.SetSender(address, std::time(nullptr));
  message.AddRecipient(address);
  message.SetSubject("Mail de test");
  message.Apply();
  std::string text;
  switch (client.Send(account, server.port, text)) {
    case SmtpOutcome::kSent:
      return true;
    case SmtpOutcome::kNoSession:
      error = "Eroare Conectare:" + text;
      return false;
    case SmtpOutcome::kRefused:
    case SmtpOutcome::kRejected:
      error = "Eroare Trimitere Mail:" + text;
      return false;
  }
  return false;
}

}  // namespace tarvo
