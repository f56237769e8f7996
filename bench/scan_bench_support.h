// What the scan-loop benchmarks share: the times and errors the loop
// reports to its host, a pass-through relay that puts a
// pseudo-terminal of our own between the driver and tarvo-devsim (so the
// bench can see every byte on the "wire" and when it went), and a rig that
// starts the simulator, the relay and the real Thread_scanare the way the
// application does.
//
// Thread contract: the rig and the relay are driven from the bench's main
// thread; the reports are taken on the scan thread and read from the main
// thread under a mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/testing/settings_home.h"
#include "device/testing/devsim_process.h"
#include "receipt/scan_loop.h"
#include "receipt/testing/recording_scan_host.h"

namespace tarvo::bench {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d);
bool Report(const char* what, double value, double bound, const char* unit);
void Note(const char* what, double value, const char* unit);

// What the benchmarks read of the loop's reports to its host: when it got
// through its start-up, the times of its cycles and notifications, and the
// error texts. Nothing else is kept: the memory benchmark measures this very
// process, and a log of every report would count as the driver's growth.
class BenchReports {
 public:
  // The host's watcher, on the scan thread.
  void Take(const testing::ScanReport& report);

  // False when the loop did not get through its start-up in time.
  bool WaitInitialised(std::chrono::seconds patience);
  Clock::time_point InitialisedAt();
  // Cycle heads (one WindowMinimised call per cycle) and notifications at or after a moment.
  int CyclesSince(Clock::time_point since);
  int NotificationsSince(Clock::time_point since);
  std::vector<std::string> Errors();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool initialised_ = false;
  Clock::time_point initialised_at_;
  std::vector<Clock::time_point> cycles_;
  std::vector<Clock::time_point> notifications_;
  std::vector<std::string> errors_;
};

// Copies bytes both ways between a pseudo-terminal the driver opens and the
// simulator's port. Holding the simulator's side open all the time keeps the
// simulator from polling for a host (a real device answers at once). The
// simulator itself paces both directions at its --baud.
class PtyRelay {
 public:
  explicit PtyRelay(const std::string& device_path);
  ~PtyRelay();
  PtyRelay(const PtyRelay&) = delete;
  PtyRelay& operator=(const PtyRelay&) = delete;

  bool Ok() const { return device_fd_ >= 0 && master_fd_ >= 0; }
  const std::string& SlavePath() const { return slave_path_; }
  // The next byte from the driver is timestamped; WaitFirstByte returns it.
  void ArmFirstByte();
  bool WaitFirstByte(std::chrono::seconds patience, Clock::time_point& at);
  int64_t BytesToDevice() const { return to_device_.load(); }
  int64_t BytesFromDevice() const { return from_device_.load(); }
  // Time the device took to start answering: from a request's delivery to
  // the first byte back (which includes that byte's own pacing), summed.
  double DeviceTurnaroundMs() const { return turnaround_ns_.load() / 1e6; }
  // Time from each answer's first byte to its last, summed over the answers:
  // how long the device took to send them (its pacing, overshoot included).
  double DeviceAnswerSpanMs() const { return answer_span_ns_.load() / 1e6; }
  int64_t AnswerChunksAfterFirst() const { return answer_bytes_after_first_.load(); }

 private:
  void Loop();
  bool Forward(int from, int to, bool from_driver);
  void CloseAnswer();

  int master_fd_ = -1;
  int keep_slave_fd_ = -1;
  int device_fd_ = -1;
  std::string slave_path_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> to_device_{0};
  std::atomic<int64_t> from_device_{0};
  std::atomic<int64_t> turnaround_ns_{0};
  std::atomic<int64_t> answer_span_ns_{0};
  std::atomic<int64_t> answer_bytes_after_first_{0};
  Clock::time_point answer_started_at_{};  // relay thread only
  Clock::time_point answer_last_at_{};
  bool in_answer_ = false;
  bool awaiting_answer_ = false;  // relay thread only
  Clock::time_point request_delivered_at_{};
  std::mutex mutex_;
  std::condition_variable first_byte_seen_;
  bool armed_ = false;
  bool first_byte_ = false;
  Clock::time_point first_byte_at_;
  std::thread thread_;
};

struct RigOptions {
  std::vector<std::string> devsim_args;
  Thread_scanare::Options loop;
};

// Settings and catalogue as App::Start sets them up, the
// simulator behind the relay, a scan folder, and the loop (not yet started).
class ScanRig {
 public:
  explicit ScanRig(const RigOptions& options);
  ~ScanRig();

  bool Ready() const { return ready_; }
  const std::string& Error() const { return error_; }
  const std::filesystem::path& ScanFolder() const { return scan_; }
  testing::DevSimProcess& Sim() { return *sim_; }
  PtyRelay& Relay() { return *relay_; }
  BenchReports& Reports() { return reports_; }

  // Starts the loop and waits until it is initialised.
  bool StartLoop();
  // Written aside and renamed in, as a point-of-sale program should.
  void Drop(const std::string& name, const std::vector<std::string>& lines);
  // The same in two steps, so that many files can be renamed in at once.
  void Stage(const std::string& name, const std::vector<std::string>& lines);
  void Publish(const std::string& name);
  // Pauses the loop has taken at the end of its cycles so far.
  int64_t Pauses() const { return loop_ ? loop_->Pauses() : 0; }
  std::filesystem::path Ok(const std::string& name) const { return scan_ / "BonOK" / name; }
  std::filesystem::path Err(const std::string& name) const { return scan_ / "BonERR" / name; }
  // Waits for the file to reach BonOK (true) or BonERR / the patience (false).
  bool WaitPrinted(const std::string& name, std::chrono::seconds patience);

 private:
  testing::SettingsHome home_;
  std::filesystem::path scan_;
  std::filesystem::path staging_;
  std::unique_ptr<testing::DevSimProcess> sim_;
  std::unique_ptr<PtyRelay> relay_;
  // The console stays minimised, so idle cycles never talk to the device.
  testing::RecordingScanHost host_;
  BenchReports reports_;
  std::unique_ptr<Thread_scanare> loop_;
  Thread_scanare::Options loop_options_;
  bool ready_ = false;
  std::string error_;
};

// What the simulator's exchange log says went over the line. Frame sizes
// from the simulator's wire layout: a request is 01 LEN SEQ CMD DATA 05
// BCC(4) 03 (10 bytes around the data), an answer adds 04 STATUS(6) (17
// bytes around the data).
struct WireCount {
  int64_t request_bytes = 0;
  int64_t answer_bytes = 0;
  int exchanges = 0;
  int not_answered = 0;
};
// Adds the simulator's logged exchanges to count and clears its log (it
// keeps the last 5000).
void CollectWire(testing::DevSimProcess& sim, WireCount& count);
// The line time of that many bytes at baud, 10 bits a byte.
double WireMs(int64_t bytes, int baud);
// The simulator's own time over a stretch of the wire's exchanges, from the
// relay's figures for that stretch: each turnaround (request delivered ->
// first answer byte) less the request's line time (the simulator hears it at
// line speed) and that first byte's, plus each answer's span less the line
// time of its later bytes. Its timer's slack in pacing counts as the device's.
double DeviceMs(double turnaround_ms, double answer_span_ms, int64_t answer_chunks_after_first, const WireCount& wire,
                int baud);

// A receipt of sale_lines sales (prices 1.00, 2.00, ...) paid exactly in cash.
std::vector<std::string> SaleReceipt(int sale_lines);
// VmRSS of this process in KiB (0 when it cannot be read).
int64_t ResidentKib();
// Whether read leases work in this folder; without them every file costs the
// loop a stable-look pause before it is taken.
bool LeasesWork(const std::filesystem::path& folder);

}  // namespace tarvo::bench
