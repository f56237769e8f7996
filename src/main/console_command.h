// `tarvo console`: the operator's way into the running program's console.
// It reads console.link in the home folder (only the program's user and its
// group may), prints the link that gives a browser its session and opens it
// in the desktop's browser when there is one. Thread contract: main thread
// of a short-lived command.
#pragma once

#include <filesystem>
#include <ostream>

#include "app/console_link.h"

namespace tarvo {

// The exit status: 0 with the link printed on `out`, 1 with the reason on `err`.
int OpenConsole(const std::filesystem::path& home, std::ostream& out, std::ostream& err);

// Opens the link in the desktop's browser, if there is one; a failure to
// start the browser is said on `err` and changes nothing else.
void ShowOnDesktop(const ConsoleLink& link, std::ostream& err);

}  // namespace tarvo
