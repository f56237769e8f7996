// SharedStatusProbe: asks the device for its status (command 90) on a worker
// of its own, never on the main loop. The worker takes the device lock with a
// short bounded wait (stepping back for anyone waiting for it) and skips the
// exchange when the lock stays busy, as the readiness probe always did. A
// request that comes while an exchange runs shares its result, so a burst of
// print requests costs one exchange, not one each. A caller waits for the
// result only a bounded time; after that it gets the last reading instead,
// and a device that keeps saying "wait" (SYN) is reported busy at once.
// While another thread holds the device (a receipt printing) and the owner
// has had a status of the device within the poll period, a request is told
// "lock busy" at once, without a round: the owner's status answers it.
//
// Thread contract: Read, ReadThen and NoteRecentStatus from any thread; Stop (and the
// destructor) from the owner's thread, once no other thread calls Read. The
// callbacks of ReadThen run on the worker; they must only hand their reading
// on (post it to the main loop).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "device/catalogue.h"
#include "device/serial_port.h"

namespace tarvo {

struct StatusReading {
  enum class Source {
    kDevice,      // the device answered: status_bytes and diagnostic hold its answer
    kNoAnswer,    // the exchange failed: error says why
    kLockBusy,    // another thread talks to the device; nothing was sent
    kDeviceBusy,  // the device keeps sending SYN
  };
  Source source = Source::kLockBusy;
  std::string status_bytes;
  Diagnostic_Structure diagnostic;
  std::string error;
  StatusCode failure = StatusCode::kOk;  // what went wrong when there was no answer
  std::chrono::steady_clock::time_point at{};
};

class SharedStatusProbe {
 public:
  struct Options {
    // How long the worker tries for the device lock before it skips.
    std::chrono::milliseconds lock_wait{20};
    // How long a caller waits for the exchange before it takes the last reading.
    std::chrono::milliseconds answer_wait{40};
    // How old that last reading may be; an older one counts as "lock busy".
    // The owner's own status answers a request while the device is held for
    // as long too (the status poll's period).
    std::chrono::milliseconds reading_valid{3000};
  };

  SharedStatusProbe();
  explicit SharedStatusProbe(Options options);
  ~SharedStatusProbe();
  SharedStatusProbe(const SharedStatusProbe&) = delete;
  SharedStatusProbe& operator=(const SharedStatusProbe&) = delete;

  StatusReading Read();
  // The next reading, whenever it comes, handed to done on the worker.
  void ReadThen(std::function<void(const StatusReading&)> done);
  // Ends the worker; a wait on a device that keeps sending SYN is cut short.
  void Stop();
  // The owner has just had a status of the device from elsewhere (a receipt's
  // answers).
  void NoteRecentStatus();

  // Exchanges the worker has started so far (the benchmarks' count), and the
  // rounds it has started (an exchange or a skip for a busy lock).
  int64_t Exchanges() const;
  int64_t Rounds() const;

 private:
  void StartWorker();
  void Run();
  StatusReading Exchange();
  bool RecentStatusWithin(std::chrono::milliseconds age) const;

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable asked_;
  std::condition_variable answered_;
  std::thread worker_;
  bool stop_ = false;
  uint64_t asked_for_ = 0;  // the newest round anyone asked for
  uint64_t done_ = 0;       // the newest round finished
  bool running_ = false;  // a round is under way (done_ + 1)
  StatusReading round_result_;  // the newest round's reading
  StatusReading last_;          // the newest reading from the device itself
  bool have_last_ = false;
  std::vector<std::function<void(const StatusReading&)>> waiting_callbacks_;
  int64_t exchanges_ = 0;
  int64_t rounds_ = 0;
  std::atomic<std::chrono::steady_clock::time_point> recent_status_at_{};  // the epoch: never
  Tserial port_;  // worker only, but for CancelRead from Stop
};

}  // namespace tarvo
