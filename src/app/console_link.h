// Where a running program's console is: a file in the home folder, readable
// only by its user, with the console's URL and the run's token. A second copy
// started on the same home folder uses it to ask the first one to show its
// console, and prints the URL.
// Thread contract: main thread only.
#pragma once

#include <filesystem>
#include <string>

namespace tarvo {

bool WriteConsoleLink(const std::filesystem::path& home, const std::string& url, const std::string& token,
                      std::string& error);
void RemoveConsoleLink(const std::filesystem::path& home);
// Asks the running copy to show its console; url receives its address
// (empty when the running copy has no console yet).
bool RaiseRunningConsole(const std::filesystem::path& home, std::string& url);

}  // namespace tarvo
