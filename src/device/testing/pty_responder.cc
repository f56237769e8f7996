/*
 * Plays the device side of a pseudo-terminal for tests. A thread polls the master, logs every
 * byte, cuts request frames from 0x01 to 0x03, records each one and writes back the handler's
 * reply, timing that work. Answer frames, checksums and status bytes are built here by code of
 * their own; recorded data is shared with the test thread under the mutex.
 */
#include "device/testing/pty_responder.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace tarvo::testing {

namespace {

std::string Bcc(const std::string& summed) {
  // Sums the bytes, keeps the low 16 bits and writes each hex digit as 0x30 plus its value: a sum
  // of 0x1A3 gives the bytes 0x30, 0x31, 0x3A, 0x33.
  unsigned sum = 0;
  for (unsigned char c : summed) sum += c;
  char digits[5];
  std::snprintf(digits, sizeof(digits), "%04X", sum & 0xFFFF);
  std::string out;
  for (char d : std::string(digits, 4)) out += static_cast<char>(0x30 + (d <= '9' ? d - '0' : d - 'A' + 10));
  return out;
}

std::string SetBits(std::string status, std::initializer_list<int> items, bool on) {
  for (int item : items) {
    // Item 57 is byte 5 with mask 0x80; item 6 is byte 0 with mask 0x40.
    unsigned char mask = static_cast<unsigned char>(1u << (item % 10));
    unsigned char& byte = reinterpret_cast<unsigned char&>(status[item / 10]);
    byte = on ? (byte | mask) : (byte & ~mask);
  }
  return status;
}

}  // namespace

std::string NormalStatus() {
  // Items 6 and 7 (reserved bits) set, 17, 26, 27, 37, 41, 46, 47, 53, 54, 55, 57.
  return SetBits(std::string(6, '\0'), {6, 7, 17, 26, 27, 37, 41, 46, 47, 53, 54, 55, 57}, true);
}

std::string StatusWith(std::initializer_list<int> items, std::string base) { return SetBits(base, items, true); }
std::string StatusWithout(std::initializer_list<int> items, std::string base) { return SetBits(base, items, false); }

std::string AnswerFrame(int seq, int cmd, const std::string& data, const std::string& status) {
  std::string body;
  // The length byte is 0x20 + 11 + data size, so three data bytes give 0x2E; the checksum covers
  // everything from this byte to the 0x05.
  body += static_cast<char>(0x20 + 11 + data.size());
  body += static_cast<char>(seq);
  body += static_cast<char>(cmd);
  body += data;
  body += '\x04';
  body += status;
  body += '\x05';
  return "\x01" + body + Bcc(body) + "\x03";
}

PtyResponder::PtyResponder() = default;

PtyResponder::~PtyResponder() { Stop(); }

void PtyResponder::SetHandler(Handler handler) { handler_ = std::move(handler); }

void PtyResponder::Start() {
  thread_ = std::thread([this] { Loop(); });
}

void PtyResponder::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void PtyResponder::Disconnect() {
  // The thread is joined before the master closes, so Loop has ended before its descriptor goes
  // away.
  Stop();
  pty_.Close();
}

std::vector<Request> PtyResponder::Requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<int64_t> PtyResponder::HandlingTimes() {
  std::lock_guard lock(mutex_);
  return handling_ns_;
}

std::string PtyResponder::RawInput() {
  std::lock_guard lock(mutex_);
  return raw_input_;
}

void PtyResponder::Loop() {
  while (!stop_) {
    struct pollfd pfd = {pty_.Master(), POLLIN, 0};
    if (poll(&pfd, 1, 20) <= 0) continue;
    char buffer[512];
    ssize_t got = read(pty_.Master(), buffer, sizeof(buffer));
    if (got > 0) HandleBytes(std::string(buffer, static_cast<size_t>(got)));
  }
}

void PtyResponder::HandleBytes(const std::string& bytes) {
  {
    std::lock_guard lock(mutex_);
    raw_input_ += bytes;
  }
  pending_ += bytes;
  while (true) {
    size_t start = pending_.find('\x01');
    if (start == std::string::npos) {
      pending_.clear();
      return;
    }
    size_t end = pending_.find('\x03', start);
    if (end == std::string::npos) return;
    std::string frame = pending_.substr(start, end - start + 1);
    // Bytes before the 0x01 are dropped along with the frame; an unfinished frame stays in
    // pending_ for the next read.
    pending_.erase(0, end + 1);
    // A frame under ten bytes cannot hold the fixed fields read below and is skipped.
    if (frame.size() < 10) continue;
    auto started = std::chrono::steady_clock::now();
    Request request;
    request.seq = static_cast<unsigned char>(frame[2]);
    request.cmd = static_cast<unsigned char>(frame[3]);
    request.data = frame.substr(4, frame.size() - 10);
    // The checksum is the four bytes before 0x03, compared with Bcc over everything between the
    // 0x01 and those four bytes.
    request.checksum_ok = frame.substr(frame.size() - 5, 4) == Bcc(frame.substr(1, frame.size() - 6));
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    ++request_count_;
    std::string reply = handler_ ? handler_(request) : std::string();
    size_t done = 0;
    while (done < reply.size()) {
      ssize_t written = write(pty_.Master(), reply.data() + done, reply.size() - done);
      if (written > 0) {
        done += static_cast<size_t>(written);
      } else {
        struct pollfd pfd = {pty_.Master(), POLLOUT, 0};
        poll(&pfd, 1, 50);
      }
    }
    auto spent = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);
    std::lock_guard lock(mutex_);
    handling_ns_.push_back(spent.count());
  }
}

}  // namespace tarvo::testing
