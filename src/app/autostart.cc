/*
 * Builds and removes the per-user desktop autostart entry. AutoStartEntryPath picks the folder
 * from XDG_CONFIG_HOME or HOME, and AutoStartRegistered only checks that the file exists.
 * SetAutoStart either deletes the entry or writes one whose Exec line runs the executable with
 * "run", an optional --home and AUTO_START_REZIDENT. The write goes through WriteFileAtomically
 * with mode 0644.
 */
#include "app/autostart.h"

#include <cstdlib>

#include "common/atomic_file.h"

namespace tarvo {

namespace {

// Desktop-entry Exec quoting: double quotes around each argument, with
// backslash, quote, backtick and dollar escaped.
std::string QuoteArgument(const std::string& text) {
  // Each quote, backtick, dollar or backslash gets one backslash in front of it, so /opt/a$b
  // becomes "/opt/a\$b", quotes included.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::filesystem::path AutoStartEntryPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // An empty XDG_CONFIG_HOME counts as unset. Without HOME the entry falls back under /.config.
  if (config != nullptr && *config != '\0') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home != nullptr ? home : "/") / ".config";
  }
  return base / "autostart" / "tarvo.desktop";
}

bool AutoStartRegistered() {
  std::error_code ec;
  // The error_code overload does not throw, so any failure to check, such as a denied folder,
  // reads as not registered.
  return std::filesystem::exists(AutoStartEntryPath(), ec);
}

bool SetAutoStart(bool on, const std::filesystem::path& executable, const std::filesystem::path& home,
                  std::string& error) {
  std::filesystem::path entry = AutoStartEntryPath();
  std::error_code ec;
  if (!on) {
    // remove does not report a missing file as an error, so turning off an entry that was never
    // written succeeds.
    std::filesystem::remove(entry, ec);
    if (ec) error = "Nu se poate sterge " + entry.string() + ": " + ec.message();
    return !ec;
  }
  std::filesystem::create_directories(entry.parent_path(), ec);
  std::string command = QuoteArgument(executable.string()) + " run";
  // --home is added only when the home folder differs from the executable's folder. For example,
  // /opt/tarvo/tarvo with home /opt/tarvo gives no --home.
  if (home != executable.parent_path()) command += " --home " + QuoteArgument(home.string());
  command += " AUTO_START_REZIDENT";
  std::string content =
      "[Desktop Entry]\nType=Application\nName=Tarvo Daisy\nComment=Driver imprimanta fiscala\nExec=" + command +
      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return WriteFileAtomically(entry, content, 0644, error);
}

}  // namespace tarvo
