#include "wire_session.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>

namespace devsim {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kPollInterval{50};
constexpr milliseconds kIdleRetry{20};
// A pty master cannot wait for the slave's next open (poll says hang-up at
// once), so a detached line is looked at again after a pause. A host that
// closes the port between jobs opens it again within milliseconds, and a
// real line hears its first byte at once: the pause stays short for a while
// after the host let go, then grows to spare an idle machine.
constexpr milliseconds kReattachRetry{1};
constexpr milliseconds kReattachWindow{2000};
constexpr milliseconds kSynInterval{60};
constexpr int kWriteStallMs = 1000;
constexpr int kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

}  // namespace

WireSession::WireSession(Simulator& simulator, WireOptions options)
    : simulator_(simulator), options_(std::move(options)) {}

bool WireSession::Start(std::string& error) {
  return pty_.Open(error) && Publish(error);
}

bool WireSession::Publish(std::string& error) {
  simulator_.SetSlavePath(pty_.slave_path());
  return options_.link.empty() || pty_.UpdateLink(options_.link, error);
}

void WireSession::Run() {
  while (!stopping_) {
    StayOfflineIfAsked();
    if (!pty_.is_open()) {
      std::this_thread::sleep_for(kIdleRetry);
      continue;
    }
    ReadAvailable();
  }
}

void WireSession::StayOfflineIfAsked() {
  auto until = simulator_.OfflineUntil();
  if (until <= Clock::now()) return;
  // Like an unplugged adapter, the port name disappears while the line is down; a stale
  // link could otherwise lead a host to whichever terminal reuses the old number.
  if (!options_.link.empty()) ::unlink(options_.link.c_str());
  pty_.Close();
  reader_.Reset();
  pending_text_.clear();
  awaiting_final_dc1_ = false;
  while (!stopping_ && Clock::now() < until) std::this_thread::sleep_for(kIdleRetry);
  std::string error;
  if (!pty_.Open(error) || !Publish(error)) {
    std::fprintf(stderr, "tarvo-devsim: cannot come back online: %s\n", error.c_str());
    return;
  }
  host_attached_ = false;
  if (options_.on_reopened) options_.on_reopened(pty_.slave_path());
}

void WireSession::ReadAvailable() {
  pollfd p{pty_.fd(), POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(kPollInterval.count()));
  if (ready <= 0) return;
  if (!(p.revents & POLLIN)) {
    // No host has the slave open: forget any half-read frame and wait for the next open.
    if (host_attached_) {
      host_attached_ = false;
      detached_at_ = Clock::now();
      reader_.Reset();
      pending_text_.clear();
      awaiting_final_dc1_ = false;
      ::tcflush(pty_.fd(), TCIOFLUSH);
      pty_.MakeRaw();
    }
    std::this_thread::sleep_for(Clock::now() - detached_at_ < kReattachWindow ? kReattachRetry : kIdleRetry);
    return;
  }
  char buffer[512];
  ssize_t n = ::read(pty_.fd(), buffer, sizeof buffer);
  if (n <= 0) {
    std::this_thread::sleep_for(kIdleRetry);
    return;
  }
  host_attached_ = true;
  const auto read_at = Clock::now();
  for (ssize_t i = 0; i < n && !stopping_; ++i) {
    HearByte(read_at);
    if (auto event = reader_.Feed(buffer[i])) {
      // The pty hands over a whole request at once; a line brings it a byte
      // at a time, so the device starts on it only once its last byte is in.
      if (options_.baud > 0) std::this_thread::sleep_until(request_heard_at_);
      Handle(*event);
    }
  }
}

void WireSession::HearByte(Clock::time_point read_at) {
  if (options_.baud <= 0) return;
  request_heard_at_ = std::max(request_heard_at_, read_at) + ByteTime();
}

std::chrono::microseconds WireSession::ByteTime() const {
  return std::chrono::microseconds(1000000LL * kBitsPerByte / options_.baud);
}

void WireSession::Handle(const WireEvent& event) {
  switch (event.kind) {
    case WireEvent::Kind::kDc1:
      if (!pending_text_.empty()) {
        Send(pending_text_.front() + wire::kLineFeed);
        pending_text_.pop_front();
      } else if (awaiting_final_dc1_) {
        awaiting_final_dc1_ = false;
        Send(std::string(1, wire::kTerminator));
      }
      return;
    case WireEvent::Kind::kMalformed:
      Carry(simulator_.OnMalformed());
      return;
    case WireEvent::Kind::kRequest:
      pending_text_.clear();
      awaiting_final_dc1_ = false;
      Carry(simulator_.OnRequest(event));
      return;
  }
}

void WireSession::Carry(const WirePlan& plan) {
  if (plan.nak) {
    Send(std::string(1, wire::kNak));
    return;
  }
  WaitBusy(plan.busy, plan.syn_while_busy);
  if (!plan.answer.empty()) Send(plan.answer);
  if (!plan.text_lines.empty()) {
    pending_text_.assign(plan.text_lines.begin(), plan.text_lines.end());
    awaiting_final_dc1_ = true;
  }
}

void WireSession::WaitBusy(milliseconds busy, bool send_syn) {
  const auto end = Clock::now() + busy;
  while (!stopping_ && Clock::now() < end) {
    if (send_syn) Send(std::string(1, wire::kSyn));
    auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    std::this_thread::sleep_for(std::min(left, kSynInterval));
  }
}

void WireSession::Send(const std::string& bytes) {
  if (options_.baud <= 0) {
    WriteByteRun(bytes.data(), bytes.size());
    return;
  }
  const auto per_byte = ByteTime();
  auto due = Clock::now();
  for (char byte : bytes) {
    if (!WriteByteRun(&byte, 1)) return;
    due += per_byte;
    std::this_thread::sleep_until(due);
  }
}

// A host that stops reading must not wedge the device: give up after a while.
bool WireSession::WriteByteRun(const char* data, size_t size) {
  while (size > 0 && pty_.is_open()) {
    ssize_t n = ::write(pty_.fd(), data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    pollfd p{pty_.fd(), POLLOUT, 0};
    if (::poll(&p, 1, kWriteStallMs) <= 0) return false;
  }
  return size == 0;
}

}  // namespace devsim
