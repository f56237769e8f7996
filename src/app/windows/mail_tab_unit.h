// The "Rapoarte Email" tab on the console: the program's recipient list
// (loaded by the core at start-up) and its address dialog.
//
// Thread contract: main thread only.
#pragma once

#include "mail/mail_tab.h"

namespace tarvo {

class ConsoleRegistry;

class MailTabUnit {
 public:
  MailTabUnit();

  MailTab& Tab() { return tab_; }

  void Register(ConsoleRegistry& registry);

 private:
  MailTab tab_;
};

}  // namespace tarvo
