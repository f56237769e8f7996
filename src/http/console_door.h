// The page a browser gets at the console's address without a session: no
// token, no script, only how the operator opens the console (the command
// that prints and opens the token link). Whoever can read the page but not
// console.link learns nothing that lets them in.
// Thread contract: pure; any thread.
#pragma once

#include <string>

#include "http/server.h"

namespace tarvo {

// open_command: the command line the operator runs, shown as it is.
HttpResponse ConsoleDoorPage(const std::string& open_command);

}  // namespace tarvo
