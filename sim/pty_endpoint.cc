/*
 * Opens the master side of a fresh pseudo-terminal and records the slave's path. It sets the
 * master to raw 8N1 and can publish the slave path through a symlink that is replaced atomically.
 */
#include "pty_endpoint.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devsim {

bool PtyEndpoint::Open(std::string& error) {
  // Reopening closes any previous master first, so a host still on the old slave loses its line.
  Close();
  int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
    error = std::string("pseudo-terminal: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  char name[128];
  if (::ptsname_r(fd, name, sizeof name) != 0) {
    error = std::string("ptsname: ") + std::strerror(errno);
    ::close(fd);
    return false;
  }
  master_ = fd;
  slave_path_ = name;
  MakeRaw();
  return true;
}

void PtyEndpoint::Close() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

void PtyEndpoint::MakeRaw() const {
  termios tio{};
  if (master_ < 0 || ::tcgetattr(master_, &tio) != 0) return;
  ::cfmakeraw(&tio);
  // cfmakeraw already gives 8 bits; clearing these flags also gives one stop bit, no parity and no
  // hardware flow control.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  ::tcsetattr(master_, TCSANOW, &tio);
}

bool PtyEndpoint::UpdateLink(const std::string& link, std::string& error) const {
  // The symlink is created under a temporary name and renamed over the link, so readers see either
  // the old target or the new one, never a missing link.
  const std::string temporary = link + ".tmp";
  ::unlink(temporary.c_str());
  if (::symlink(slave_path_.c_str(), temporary.c_str()) != 0 ||
      ::rename(temporary.c_str(), link.c_str()) != 0) {
    error = link + ": " + std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace devsim
