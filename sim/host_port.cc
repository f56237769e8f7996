/*
 * Talks to the device over a serial port from the host side. RequestFrame wraps a command in
 * start, length, sequence, end and checksum bytes, and HostPort opens the port raw at 115200 8N1,
 * writes frames and collects replies. Exchange sends with the current sequence number and then
 * advances it; ExchangeWithSeq flushes stale input and writes, and Collect reads byte by byte
 * until the terminator or a time limit. DecodeAnswer splits a reply into sequence, command, data,
 * comma fields and six status bytes and checks its checksum; SYN bytes are only counted, and a
 * leading NAK is reported.
 */
#include "host_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace devsim::host {
namespace {

using Clock = std::chrono::steady_clock;

// Adds the bytes and emits the low 16 bits as four nibbles, high first, each as 0x30 plus its
// value: a sum of 0x1A3 gives "0", "1", ":" and "3".
std::string Checksum(const std::string& summed) {
  unsigned sum = 0;
  for (unsigned char c : summed) sum += c;
  std::string out;
  for (int shift = 12; shift >= 0; shift -= 4) out += static_cast<char>(0x30 + ((sum >> shift) & 0xF));
  return out;
}

}  // namespace

std::string RequestFrame(std::uint8_t seq, std::uint8_t cmd, const std::string& data) {
  std::string body;
  // The length byte is 0x20 plus four plus the data size, so empty data gives 0x24.
  body += static_cast<char>(0x20 + 4 + data.size());
  body += static_cast<char>(seq);
  body += static_cast<char>(cmd);
  body += data;
  body += '\x05';
  // The checksum covers the body, from the length byte through 0x05, but not the leading 0x01.
  return "\x01" + body + Checksum(body) + "\x03";
}

// item is byte × 10 + bit; the result is false unless exactly six status bytes arrived.
bool Answer::Bit(int item) const {
  if (status.size() != 6) return false;
  return (static_cast<unsigned char>(status[static_cast<size_t>(item / 10)]) >> (item % 10)) & 1;
}

Answer DecodeAnswer(const std::string& raw) {
  Answer a;
  a.raw = raw;
  size_t separator = raw.find('\x04');
  // A reply needs 0x01, then 0x04 after the data, six status bytes, 0x05, four checksum characters
  // and 0x03; anything shorter returns an Answer with only raw set.
  if (raw.size() < 4 || raw[0] != '\x01' || separator == std::string::npos || raw.size() < separator + 13) {
    return a;
  }
  a.seq = static_cast<std::uint8_t>(raw[2]);
  a.cmd = static_cast<std::uint8_t>(raw[3]);
  a.data = raw.substr(4, separator - 4);
  a.status = raw.substr(separator + 1, 6);
  a.checksum_ok = raw[separator + 7] == '\x05' &&
                  raw.substr(separator + 8, 4) == Checksum(raw.substr(1, separator + 7)) &&
                  raw[separator + 12] == '\x03';
  // Empty data still yields one empty field.
  size_t start = 0;
  while (true) {
    size_t comma = a.data.find(',', start);
    a.fields.push_back(a.data.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return a;
}

HostPort::HostPort(const std::string& path, bool exclusive) {
  fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) {
    open_errno_ = errno;
    return;
  }
  if (exclusive && (::ioctl(fd_, TIOCEXCL) != 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0)) {
    open_errno_ = errno;
    ::close(fd_);
    fd_ = -1;
    return;
  }
  termios tio{};
  ::tcgetattr(fd_, &tio);
  ::cfmakeraw(&tio);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(PARENB | CSTOPB | CRTSCTS);
  ::cfsetspeed(&tio, B115200);
  ::tcsetattr(fd_, TCSANOW, &tio);
}

HostPort::~HostPort() {
  if (fd_ >= 0) ::close(fd_);
}

void HostPort::WriteRaw(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

Answer HostPort::Exchange(int cmd, const std::string& data, char terminator) {
  Answer answer = ExchangeWithSeq(seq_, cmd, data, terminator);
  // After 0xFE the number wraps to 0x26 rather than to 0.
  seq_ = seq_ == 0xFE ? 0x26 : seq_ + 1;
  return answer;
}

Answer HostPort::ExchangeWithSeq(std::uint8_t seq, int cmd, const std::string& data, char terminator) {
  ::tcflush(fd_, TCIFLUSH);
  WriteRaw(RequestFrame(seq, static_cast<std::uint8_t>(cmd), data));
  return Collect(terminator);
}

Answer HostPort::Collect(char terminator, std::chrono::milliseconds limit) {
  std::string raw;
  int syn = 0;
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char c;
    if (::read(fd_, &c, 1) != 1) break;
    if (c == '\x16') {
      ++syn;
      continue;
    }
    // NAK counts only as the first byte kept; any SYN bytes before it are reported with it.
    if (c == '\x15' && raw.empty()) {
      Answer nak;
      nak.nak = true;
      nak.syn_count = syn;
      return nak;
    }
    raw += c;
    if (c == terminator) {
      Answer a = terminator == '\x03' ? DecodeAnswer(raw) : Answer{};
      a.raw = raw;
      a.syn_count = syn;
      return a;
    }
  }
  // A read failure or the time limit decodes whatever arrived and marks it timed out.
  Answer a = DecodeAnswer(raw);
  a.timed_out = true;
  a.syn_count = syn;
  return a;
}

std::string HostPort::Drain(std::chrono::milliseconds window) {
  std::string bytes;
  auto end = Clock::now() + window;
  while (Clock::now() < end) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buffer[256];
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

}  // namespace devsim::host
