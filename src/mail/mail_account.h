// Which server the sender thread uses and which address its mails come
// from, read from the settings: the shop's own SMTP server when
// SMTP_USE_OWN_SERVER is on, otherwise the built-in account, which is
// product configuration (SMTP_BUILTIN_*) and may be missing.
//
// Thread contract: any thread; it only reads the settings store, whose
// single reads are atomic.
#pragma once

#include <string>

#include "mail/smtp_client.h"

namespace tarvo {

struct MailAccount {
  SmtpAccount server;
  // The From and Reply-To address: the built-in sender when configured,
  // else an own server's user name when that is an address.
  std::string sender;
};

// False with one sentence for the operator when nothing can be sent until
// the settings change; mail then stays queued.
bool ReadMailAccount(MailAccount& account, std::string& unavailable);

// The port the settings name: SMTP_PORT as a decimal number, 25 otherwise.
int ConfiguredSmtpPort(const std::string& setting_text);

}  // namespace tarvo
