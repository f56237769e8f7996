// The mail server window ("Setari Server Mail") on the console. The SMTP
// password reaches the page only as the settings tabs show a secret: a mask
// when one is set; the mask sent back leaves the password as it is.
//
// Thread contract: main thread only.
#pragma once

#include <memory>

#include "mail/mail_server_window.h"

namespace tarvo {

class App;
class ConsoleRegistry;

class MailServerWindowUnit {
 public:
  explicit MailServerWindowUnit(App& app);
  ~MailServerWindowUnit();

  void Open();
  // The window while it is shown, else null.
  TF_Mail_Server_Settings* Window();

  void Register(ConsoleRegistry& registry);

 private:
  App& app_;
  // One window for the program's life, shown again on every opening: a test
  // mail still on its way reports into it, and nothing waits for its thread
  // before the program ends.
  std::unique_ptr<TF_Mail_Server_Settings> window_;
};

}  // namespace tarvo
