/*
 * Replaces the running executable with a downloaded one beside it and then restarts the process in
 * place. ExecutableFolderWritable decides whether an install can happen at all.
 * InstallNewExecutable swaps the files by renames and rolls back its last step if it fails.
 * RestartArguments builds the new argument vector and RestartProgram execs it, so the exec runs
 * whatever file is at the executable's path at that moment.
 */
#include "update/self_update.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>

#include "common/text.h"

namespace tarvo {

namespace {

// This is mode 0755: the owner may read, write and execute, while group and others may read and
// execute.
constexpr std::filesystem::perms kExecutableMode = std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_read |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_read |
                                                   std::filesystem::perms::others_exec;

bool IsStartWord(const std::string& argument) {
  std::string word = ToUpperAscii(argument);
  return word == "AUTO_START_REZIDENT" || word == "FOREGROUND";
}

}  // namespace

bool ExecutableFolderWritable(const std::filesystem::path& executable) {
  // Renaming and creating files inside the folder need both write and search permission on it. A
  // folder that does not exist also fails this check.
  return ::access(executable.parent_path().c_str(), W_OK | X_OK) == 0;
}

bool InstallNewExecutable(const std::filesystem::path& executable, std::string& error) {
  std::filesystem::path folder = executable.parent_path();
  std::filesystem::path fresh = folder / kNewExecutableName;
  std::filesystem::path old = folder / kOldExecutableName;
  std::error_code ec;
  // This step runs first, and it also fails when tarvo.new is missing, so nothing is renamed
  // without a download.
  std::filesystem::permissions(fresh, kExecutableMode, ec);
  if (ec) {
    error = "Eroare la instalare: " + fresh.string() + ": " + ec.message();
    return false;
  }
  // The error here is not checked, because the rename below overwrites ec. A missing tarvo.old is
  // therefore harmless.
  std::filesystem::remove(old, ec);
  std::filesystem::rename(executable, old, ec);
  if (ec) {
    error = "Eroare la instalare: " + executable.string() + " -> " + old.string() + ": " + ec.message();
    return false;
  }
  std::filesystem::rename(fresh, executable, ec);
  if (ec) {
    error = "Eroare la instalare: " + fresh.string() + " -> " + executable.string() + ": " + ec.message();
    // At this point the executable's own name is empty, so the old file is moved back to it. If
    // that undo also fails, its error is ignored and the first error is reported.
    std::error_code undo;
    std::filesystem::rename(old, executable, undo);
    return false;
  }
  return true;
}

std::vector<std::string> RestartArguments(const std::vector<std::string>& argv,
                                          const std::vector<std::string>& value_options) {
  std::vector<std::string> result;
  bool value_next = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& argument = argv[i];
    // The flag is true when the previous argument was a value option. The current argument is then
    // that option's value and is kept even if it reads as a start word.
    bool is_value = value_next;
    value_next = std::find(value_options.begin(), value_options.end(), argument) != value_options.end();
    // Index 0 is the program path and is always kept. For example, in
    // {"/t","run","--home","FOREGROUND"} the word FOREGROUND stays because "--home" comes right
    // before it.
    if (i > 0 && !is_value && IsStartWord(argument)) continue;
    result.push_back(argument);
  }
  // Exactly one AUTO_START_REZIDENT is appended at the end, whether or not a start word was
  // dropped.
  result.push_back("AUTO_START_REZIDENT");
  return result;
}

bool RestartProgram(const std::filesystem::path& executable, const std::vector<std::string>& argv,
                    std::string& error) {
  std::vector<std::string> arguments = argv;
  std::vector<char*> pointers;
  // execv takes mutable char pointers. The copy leaves the caller's strings untouched and stays
  // alive until the execv call.
  for (auto& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // The signal mask is inherited across execv. Without this unblock the new image would start with
  // SIGINT and SIGTERM blocked.
  pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  ::execv(executable.c_str(), pointers.data());
  // execv returns only on failure, so errno still holds its reason here.
  error = "Tarvo nu a putut reporni " + executable.string() + ": " + std::strerror(errno);
  return false;
}

}  // namespace tarvo
