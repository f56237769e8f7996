// Opening an address or a file the way the user's desktop does (xdg-open),
// when the program runs in a desktop session: a terminal on the till's
// screen, not a service or a remote shell.
// Thread contract: any thread; the opener runs detached, in its own session,
// and is never waited for (a browser started by it may live for hours), so
// it is meant for short-lived commands: the system collects the opener once
// the command has ended.
#pragma once

#include <string>

namespace tarvo {

// A desktop session is there: DISPLAY or WAYLAND_DISPLAY is set.
bool DesktopSessionPresent();

enum class DesktopOpen { kStarted, kNoDesktop, kFailed };
// Starts xdg-open on `target`; kNoDesktop without a desktop session or
// without xdg-open, kFailed (error says why) when it could not be started.
DesktopOpen OpenOnDesktop(const std::string& target, std::string& error);

}  // namespace tarvo
