// Test support: a raw pseudo-terminal pair. The test keeps the master side
// (non-blocking) and gives the slave's path to the code under test as a
// serial port; the slave stays open here so the pty lives between the
// driver's opens. One owner thread, apart from reads and writes on Master().
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tarvo::testing {

class RawPty {
 public:
  RawPty() {
    char name[256];
    struct termios raw;
    cfmakeraw(&raw);
    if (openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    path_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  ~RawPty() { Close(); }
  RawPty(const RawPty&) = delete;
  RawPty& operator=(const RawPty&) = delete;

  // Both sides go: the port's user sees the line drop.
  void Close() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

  int Master() const { return master_; }
  int Slave() const { return slave_; }
  const std::string& Path() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

}  // namespace tarvo::testing
