// The host's side of the serial line to the simulated device, written independently of
// the driver in src/: it builds request frames and checks answers with its own arithmetic.
// The simulator's tests and the simulated device's export library both talk through it.
// Each HostPort belongs to one thread at a time; writing to a broken line throws
// std::runtime_error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace devsim::host {

std::string RequestFrame(std::uint8_t seq, std::uint8_t cmd, const std::string& data);

struct Answer {
  bool nak = false;
  bool timed_out = false;
  int syn_count = 0;
  std::string raw;   // everything but SYN, terminator included
  std::string data;  // DATA of a valid frame
  std::vector<std::string> fields;
  std::string status;  // six bytes
  bool checksum_ok = false;
  std::uint8_t seq = 0;
  std::uint8_t cmd = 0;

  bool Bit(int item) const;  // status item 10 * byte + bit
  int ErrorNumber() const { return status.size() == 6 ? (static_cast<unsigned char>(status[3]) & 0x7E) : -1; }
};

// Decodes a collected answer (terminator included).
Answer DecodeAnswer(const std::string& raw);

// The host side of the serial line.
class HostPort {
 public:
  explicit HostPort(const std::string& path, bool exclusive = false);
  ~HostPort();
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  bool ok() const { return fd_ >= 0; }
  int open_errno() const { return open_errno_; }
  int fd() const { return fd_; }

  // Sends one request with the next sequence number and collects the answer up to the
  // terminator (ETX, or LF for text answers). Generous limits: CI machines are slow.
  Answer Exchange(int cmd, const std::string& data, char terminator = 0x03);
  Answer ExchangeWithSeq(std::uint8_t seq, int cmd, const std::string& data, char terminator = 0x03);
  void WriteRaw(const std::string& bytes);
  Answer Collect(char terminator, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Reads whatever arrives within the window.
  std::string Drain(std::chrono::milliseconds window);

 private:
  int fd_ = -1;
  int open_errno_ = 0;
  std::uint8_t seq_ = 0x26;
};

}  // namespace devsim::host
