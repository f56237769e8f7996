#include "device/device_busy.h"

#include <atomic>
#include <cstdint>

namespace tarvo {

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds on the steady clock; 0 = none.
std::atomic<int64_t> wait_run_started{0};
std::atomic<int64_t> last_wait{0};

int64_t Now() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// A device that says "wait" sends SYN every 60 ms or so; a quiet second means
// the run is over even when no answer followed (the port was closed).
constexpr int64_t kQuietNs = 1'000'000'000;

}  // namespace

void NoteAnswerAwaited() { wait_run_started.store(0, std::memory_order_relaxed); }

void NoteDeviceSaidWait() {
  const int64_t now = Now();
  last_wait.store(now, std::memory_order_relaxed);
  int64_t none = 0;
  wait_run_started.compare_exchange_strong(none, now, std::memory_order_relaxed);
}

bool DeviceHeldUp() {
  const int64_t started = wait_run_started.load(std::memory_order_relaxed);
  if (started == 0) return false;
  const int64_t now = Now();
  const int64_t busy_after = std::chrono::duration_cast<std::chrono::nanoseconds>(kDeviceBusyAfter).count();
  return now - last_wait.load(std::memory_order_relaxed) < kQuietNs && now - started >= busy_after;
}

}  // namespace tarvo
