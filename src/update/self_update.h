// Replacing the running executable with a downloaded one, and the argument
// vector the program restarts itself with. Pure file and text work, safe
// from any thread (the swap itself is done once, on the main thread).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tarvo {

inline constexpr const char* kNewExecutableName = "tarvo.new";
inline constexpr const char* kOldExecutableName = "tarvo.old";

// False when the folder holding the executable cannot be written by this
// user: the program was installed by a package, which updates it instead.
bool ExecutableFolderWritable(const std::filesystem::path& executable);

// The verified download `tarvo.new` beside `executable` becomes `executable`
// (mode 0755) and the running file becomes `tarvo.old` (an older one is
// deleted first). On failure the running file is put back under its name.
bool InstallNewExecutable(const std::filesystem::path& executable, std::string& error);

// The program's own arguments for the restart after an update: the same
// arguments with the start word (AUTO_START_REZIDENT or FOREGROUND, in any
// case) replaced by AUTO_START_REZIDENT, so the driver starts at once.
// `value_options` are the options that take the next argument as their value.
std::vector<std::string> RestartArguments(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& value_options);

// Replaces this process by `executable` with `argv` (execv: the process id
// stays, so a service manager sees no exit). The signals the program blocks
// for its own handling are unblocked first. Returns only on failure.
bool RestartProgram(const std::filesystem::path& executable, const std::vector<std::string>& argv,
                    std::string& error);

}  // namespace tarvo
