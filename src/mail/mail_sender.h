// One-shot SMTP sends that are not taken from the outbox: the test mail of
// the server settings window.
//
// Thread contract: every function here is self-contained (its own curl
// handle, no shared state) and may run on any thread. A send blocks for as
// long as the server takes, up to the transfer time limits of the SMTP
// client, so callers on the main loop hand it to a worker thread and post the
// answer back.
#pragma once

#include <string>

namespace tarvo {

// An SMTP server as the operator typed it. The password is never written to
// a log or an error text.
struct SmtpServer {
  std::string host;
  int port = 25;
  std::string user_name;
  std::string password;
};

// Sends "Mail de test" to the user name (which must be an address) from that
// same address, through `server` on its port only: no second port is tried.
// STARTTLS is used when the server offers it, implicit TLS on port 465, and
// certificates are verified (against the file in SMTP_CA_FILE when set).
// On failure `error` is "Eroare Conectare:" + message when no SMTP session
// could be opened (unreachable, refused, TLS or login failure), or
// "Eroare Trimitere Mail:" + message when the server refused the mail.
bool SendTestMail(const SmtpServer& server, std::string& error);

}  // namespace tarvo
