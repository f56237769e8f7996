/*
 * Starts xdg-open detached through posix_spawnp, only when DesktopSessionPresent sees a display
 * variable, with its standard streams on /dev/null and in a new session.
 */
#include "common/desktop_open.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace tarvo {

namespace {

// A variable that is unset or empty counts as absent.
bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DesktopSessionPresent() { return Set("DISPLAY") || Set("WAYLAND_DISPLAY"); }

DesktopOpen OpenOnDesktop(const std::string& target, std::string& error) {
  if (!DesktopSessionPresent()) return DesktopOpen::kNoDesktop;
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attributes);
  // Its own session, so closing the terminal does not take the browser
  // with it, and none of its chatter in the terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = "xdg-open";
  std::string argument = target;
  // argv needs non-const char*, so the program name and target are copied into strings that argv
  // points into.
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t child = 0;
  const int failed = posix_spawnp(&child, "xdg-open", &files, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp searches PATH; ENOENT means no xdg-open was found, which counts as having no
  // desktop rather than as a failure.
  if (failed == ENOENT) return DesktopOpen::kNoDesktop;
  if (failed != 0) {
    error = std::string("xdg-open: ") + std::strerror(failed);
    return DesktopOpen::kFailed;
  }
  // The child is not waited for; kStarted means only that it was launched, not that the target
  // opened.
  return DesktopOpen::kStarted;
}

}  // namespace tarvo
