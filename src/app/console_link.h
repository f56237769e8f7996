// Where a running program's console is: a file in the home folder with the
// console's URL and the run's token, readable by the program's user and its
// group (mode 0640) and no one else, since the token opens the console. The
// operator, a member of that group, opens the console with `tarvo console`,
// which reads it; a second copy started on the same home folder reads it to
// ask the first one to show its console.
// Thread contract: main thread only.
#pragma once

#include <filesystem>
#include <string>

namespace tarvo {

struct ConsoleLink {
  std::string url;    // "http://127.0.0.1:4040/"
  std::string token;

  // The address the operator opens once: it gives the browser its session.
  std::string OperatorAddress() const { return url + "?token=" + token; }
};

std::filesystem::path ConsoleLinkPath(const std::filesystem::path& home);
bool WriteConsoleLink(const std::filesystem::path& home, const ConsoleLink& link, std::string& error);
void RemoveConsoleLink(const std::filesystem::path& home);

enum class ConsoleLinkRead { kRead, kMissing, kNotAllowed, kUnreadable, kMalformed };
// kMissing: no program runs on this home (or it has not opened its console);
// kNotAllowed: this account may not read it. error holds the reason.
ConsoleLinkRead ReadConsoleLink(const std::filesystem::path& home, ConsoleLink& link, std::string& error);

// Asks the running copy to show its console; false when it does not answer.
bool RaiseRunningConsole(const ConsoleLink& link);

}  // namespace tarvo
