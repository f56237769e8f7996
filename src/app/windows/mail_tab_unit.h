// The "Rapoarte Email" tab on the console: the program's recipient list,
// loaded at start-up, and its address dialog.
//
// Thread contract: main thread only.
#pragma once

#include "mail/mail_tab.h"

namespace tarvo {

class ConsoleRegistry;

class MailTabUnit {
 public:
  MailTabUnit();

  // Loads the recipients once the settings are loaded.
  void Start();
  MailTab& Tab() { return tab_; }

  void Register(ConsoleRegistry& registry);

 private:
  MailTab tab_;
};

}  // namespace tarvo
