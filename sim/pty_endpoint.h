// The device end of a pseudo-terminal pair. The host opens the slave path as if it were
// a serial port; this side never opens the slave, so the host's TIOCEXCL and flock()
// behave as on a real port and the terminal is released whenever the host closes it.
// Owned by the wire session's thread.
#pragma once

#include <string>

namespace devsim {

class PtyEndpoint {
 public:
  PtyEndpoint() = default;
  ~PtyEndpoint() { Close(); }
  PtyEndpoint(const PtyEndpoint&) = delete;
  PtyEndpoint& operator=(const PtyEndpoint&) = delete;

  bool Open(std::string& error);
  void Close();
  bool is_open() const { return master_ >= 0; }
  int fd() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

  // Points `link` at the current slave path, replacing what was there atomically.
  bool UpdateLink(const std::string& link, std::string& error) const;

  // Raw 8N1 again, after the host has closed its side and may have changed the line.
  void MakeRaw() const;

 private:
  int master_ = -1;
  std::string slave_path_;
};

}  // namespace devsim
