#include "main/console_command.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common/desktop_open.h"

namespace tarvo {

namespace {

// The group whose members may read the link: the file's, or its folder's
// when the folder itself is closed to this account.
std::string LinkGroup(const std::filesystem::path& home) {
  struct stat info {};
  if (::stat(ConsoleLinkPath(home).c_str(), &info) != 0 && ::stat(home.c_str(), &info) != 0) return "";
  const group* found = ::getgrgid(info.st_gid);
  return found != nullptr ? found->gr_name : std::to_string(info.st_gid);
}

std::string ThisAccount() {
  const char* user = std::getenv("USER");
  return user != nullptr && *user != '\0' ? user : "$USER";
}

}  // namespace

void ShowOnDesktop(const ConsoleLink& link, std::ostream& err) {
  std::string error;
  if (OpenOnDesktop(link.OperatorAddress(), error) == DesktopOpen::kFailed) {
    err << "tarvo console: the browser could not be opened (" << error << "); open the link above by hand\n";
  }
}

int OpenConsole(const std::filesystem::path& home, std::ostream& out, std::ostream& err) {
  ConsoleLink link;
  std::string error;
  switch (ReadConsoleLink(home, link, error)) {
    case ConsoleLinkRead::kRead:
      break;
    case ConsoleLinkRead::kMissing:
      err << "tarvo console: no Tarvo runs with the home folder " << home.string() << " (there is no "
          << ConsoleLinkPath(home).string() << "); name the running program's home folder with --home DIR "
          << "(the service's is /var/lib/tarvo).\n";
      return 1;
    case ConsoleLinkRead::kNotAllowed: {
      const std::string group = LinkGroup(home);
      err << "tarvo console: " << error << ". The console is only for the program's user and the members of its group"
          << (group.empty() ? "" : " '" + group + "'") << ": ask the administrator to add this account to it (sudo adduser "
          << ThisAccount() << " " << (group.empty() ? "GROUP" : group) << "), then log in again.\n";
      return 1;
    }
    case ConsoleLinkRead::kUnreadable:
    case ConsoleLinkRead::kMalformed:
      err << "tarvo console: " << error << "\n";
      return 1;
  }
  // Asking it to show its console is also how a link left behind by a
  // program that was killed is told from a live one.
  if (!RaiseRunningConsole(link)) {
    err << "tarvo console: the Tarvo of " << home.string() << " does not answer at " << link.url
        << "; it has probably stopped (" << ConsoleLinkPath(home).string() << " is left by a program that was killed).\n";
    return 1;
  }
  out << link.OperatorAddress() << std::endl;
  ShowOnDesktop(link, err);
  return 0;
}

}  // namespace tarvo
