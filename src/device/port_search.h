// ComSearch: looks for the fiscal device on one serial port, on its own
// thread, sending the device probe (command 90) at each offered speed, the
// fastest first. Whoever runs several searches at once (the auto-detect
// window) hears of their progress through PortSearchReceiver.
//
// Thread contract: a search runs on its own thread and reaches its receiver
// only through MainLoop::PostToMain, never RunOnMain, so it never waits for
// the main thread. Its notices go through a shared block that outlives the
// receiver: a receiver that goes away clears the block's pointer on the main
// thread, and notices still queued then do nothing. Start, Cancel and Join
// run on the main thread; the owner joins a search before freeing it.
//
// Inside a search: the stop flag is read before every step; the search's
// current connection is set and cleared by the search and read by Cancel
// under the search's own lock, so a cancel never reaches a connection that
// was already discarded. Every connection a search opens is closed before
// the search reports anything further. There is no device lock: searches run
// only while the driver is stopped.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "device/catalogue.h"

namespace tarvo {

class MainLoop;
class Tserial;
class ComSearch;

// Row texts of a search.
constexpr const char* kPortSearchWaiting = "In asteptare";
constexpr const char* kPortSearchFound = "Gasit";

// What the searches report to, on the main thread.
class PortSearchReceiver {
 public:
  virtual void ShowRowStatus(int row, const std::string& status) = 0;
  // The search has closed its connection to the device it found.
  virtual void DeviceFound(int row, const std::string& port, const std::string& speed) = 0;
  // The search's last notice; step_progress is false for a search cut short
  // by the stop flag.
  virtual void SearchEnded(ComSearch* search, bool step_progress) = 0;

 protected:
  ~PortSearchReceiver() = default;
};

// What the searches of one receiver share with it.
struct PortSearchShared {
  explicit PortSearchShared(MainLoop& main_loop) : loop(main_loop) {}
  MainLoop& loop;
  PortSearchReceiver* receiver = nullptr;  // main thread only
  std::atomic<int> stop_flag{0};           // set: every search ends at its next step
};

class ComSearch {
 public:
  // probe_command: command 90 as the catalogue defines it; each search
  // probes with its own copy, as every execution does.
  ComSearch(std::shared_ptr<PortSearchShared> shared, int row, std::string port,
            std::optional<ComandaDatecs> probe_command);
  ~ComSearch();
  ComSearch(const ComSearch&) = delete;
  ComSearch& operator=(const ComSearch&) = delete;

  void Start();
  void Join();
  // The search ends at its next step, and a probe waiting for bytes fails at once.
  void Cancel();

 private:
  class CurrentConnection;

  bool StopRequested() const { return shared_->stop_flag.load() != 0; }
  bool Halted() const { return terminated_.load() || StopRequested(); }
  void Post(std::function<void(PortSearchReceiver&)> fn);
  void ShowStatus(const std::string& text);
  bool Probe(Tserial& port, std::string& error);
  void TrySpeeds();
  void Run();

  std::shared_ptr<PortSearchShared> shared_;
  const int row_;
  const std::string port_;
  std::optional<ComandaDatecs> probe_command_;
  std::string speed_;  // the speed being tried
  // Kept by the search thread; the receiver hears of them through notices.
  std::string status_ = kPortSearchWaiting;
  bool found_ = false;
  std::string found_port_;
  std::string found_speed_;
  bool error_ = false;
  std::string error_text_;

  std::atomic<bool> terminated_{false};
  std::mutex connection_mutex_;
  Tserial* connection_ = nullptr;  // guarded by connection_mutex_
  std::thread thread_;
};

}  // namespace tarvo
