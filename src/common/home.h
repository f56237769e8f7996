// The program's home folder: settings.ini, the logs, the debug marker and every
// relative folder live under it. Set once at start-up (from --home or the
// executable's folder) before any other thread exists; read from any thread.
#pragma once

#include <filesystem>

namespace tarvo {

void SetProgramHome(const std::filesystem::path& home);
const std::filesystem::path& ProgramHome();

// The folder holding the running executable (/proc/self/exe).
std::filesystem::path ExecutableFolder();

}  // namespace tarvo
