// Start with the desktop session: a per-user XDG autostart entry whose
// command runs the resident program with AUTO_START_REZIDENT.
// Thread contract: main thread only.
#pragma once

#include <filesystem>
#include <string>

namespace tarvo {

// ~/.config/autostart/tarvo.desktop, or under $XDG_CONFIG_HOME when set.
std::filesystem::path AutoStartEntryPath();
bool AutoStartRegistered();
// Writes the entry for `executable` (with --home when the home folder is not
// the executable's own) or removes it.
bool SetAutoStart(bool on, const std::filesystem::path& executable, const std::filesystem::path& home,
                  std::string& error);

}  // namespace tarvo
