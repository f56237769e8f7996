// The program's home folder: settings.ini, the logs, the debug marker and every
// relative folder live under it. Set once at start-up (from --home or the
// executable's folder) before any other thread exists; read from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace tarvo {

void SetProgramHome(const std::filesystem::path& home);
const std::filesystem::path& ProgramHome();

// Makes a missing home folder (mode 0700, its parents as the umask allows) so
// that settings and logs can be written; false with the reason when it cannot
// be made or the path is not a folder. An existing folder is left as it is.
bool MakeHomeFolder(const std::filesystem::path& home, std::string& error);

// The running executable (/proc/self/exe) and the folder holding it.
std::filesystem::path RunningExecutable();
std::filesystem::path ExecutableFolder();

}  // namespace tarvo
