/*
 * Shares device status exchanges between callers. Read and ReadThen ask a single worker thread for
 * a round, and every request made before a round starts is answered by that round's one exchange.
 * Read waits up to answer_wait and otherwise falls back to the last device reading that is still
 * within reading_valid. It returns a busy reading without asking when the device is held up, or
 * when another holder has the device lock and a status was noted recently. Counters under mutex_
 * record rounds and real exchanges.
 */
#include "app/status_probe.h"

#include <algorithm>
#include <optional>

#include "device/command_execution.h"
#include "device/device_busy.h"
#include "device/device_status.h"
#include "device/device_lock.h"

namespace tarvo {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

SharedStatusProbe::SharedStatusProbe() : SharedStatusProbe(Options{}) {}

SharedStatusProbe::SharedStatusProbe(Options options) : options_(options) {}

SharedStatusProbe::~SharedStatusProbe() { Stop(); }

void SharedStatusProbe::StartWorker() {
  if (!worker_.joinable() && !stop_) worker_ = std::thread([this] { Run(); });
}

StatusReading SharedStatusProbe::Read() {
  StatusReading busy;
  busy.at = Clock::now();
  if (DeviceHeldUp()) {
    busy.source = StatusReading::Source::kDeviceBusy;
    return busy;
  }
  if (TheDeviceLock().HeldByAnother() && RecentStatusWithin(options_.reading_valid)) {
    busy.source = StatusReading::Source::kLockBusy;
    return busy;
  }
  std::unique_lock lock(mutex_);
  if (stop_) return busy;
  StartWorker();
  // The round running now, or else the next one: a round already running
  // answers this request too.
  const uint64_t round = done_ + 1;
  asked_for_ = std::max(asked_for_, round);
  asked_.notify_one();
  // The wait also ends on stop, so done_ is checked again. With done_ at 4 the caller awaits round
  // 5; when round 5 is the one already running, its result answers this caller.
  if (answered_.wait_for(lock, options_.answer_wait, [&] { return done_ >= round || stop_; }) && done_ >= round) {
    return round_result_;
  }
  if (DeviceHeldUp()) {
    busy.source = StatusReading::Source::kDeviceBusy;
    return busy;
  }
  // On timeout, the last device or no-answer reading is returned while it is younger than
  // reading_valid; otherwise the busy reading stamped at entry.
  if (have_last_ && Clock::now() - last_.at < options_.reading_valid) return last_;
  return busy;
}

void SharedStatusProbe::ReadThen(std::function<void(const StatusReading&)> done) {
  std::lock_guard lock(mutex_);
  // After Stop a callback is dropped and never called.
  if (stop_) return;
  StartWorker();
  waiting_callbacks_.push_back(std::move(done));
  asked_.notify_one();
}

void SharedStatusProbe::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  asked_.notify_all();
  answered_.notify_all();
  // Cancelling the port read lets a worker inside an exchange return, so the join need not wait
  // for the device.
  port_.CancelRead();
  if (worker_.joinable()) worker_.join();
}

int64_t SharedStatusProbe::Exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

int64_t SharedStatusProbe::Rounds() const {
  std::lock_guard lock(mutex_);
  return rounds_;
}

void SharedStatusProbe::NoteRecentStatus() { recent_status_at_ = Clock::now(); }

bool SharedStatusProbe::RecentStatusWithin(std::chrono::milliseconds age) const {
  const Clock::time_point at = recent_status_at_;
  // A default time point means never noted, which is never recent.
  return at != Clock::time_point{} && Clock::now() - at < age;
}

void SharedStatusProbe::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [&] { return stop_ || asked_for_ > done_ || !waiting_callbacks_.empty(); });
    if (stop_) return;
    // Everyone who asked until now gets this round's reading.
    asked_for_ = done_ + 1;
    running_ = true;
    ++rounds_;
    // The callbacks run on the worker, without mutex_, before done_ is raised.
    auto callbacks = std::move(waiting_callbacks_);
    waiting_callbacks_.clear();
    // Released during the exchange so new requests can queue for the next round.
    lock.unlock();
    StatusReading reading = Exchange();
    for (const auto& callback : callbacks) callback(reading);
    lock.lock();
    running_ = false;
    ++done_;
    round_result_ = reading;
    // A round that sent nothing (lock or device busy) leaves the last
    // reading of the device as it was.
    if (reading.source == StatusReading::Source::kDevice || reading.source == StatusReading::Source::kNoAnswer) {
      last_ = reading;
      have_last_ = true;
    }
    answered_.notify_all();
  }
}

StatusReading SharedStatusProbe::Exchange() {
  StatusReading reading;
  reading.at = Clock::now();
  const auto give_up_at = reading.at + options_.lock_wait;
  DeviceLockType& device = TheDeviceLock();
  // Polls the device lock every 2 ms until lock_wait runs out; the busy kind then depends on
  // whether the device is held up.
  while (!device.TryLockAfterWaiters()) {
    if (Clock::now() >= give_up_at) {
      reading.source = DeviceHeldUp() ? StatusReading::Source::kDeviceBusy : StatusReading::Source::kLockBusy;
      return reading;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  {
    std::lock_guard lock(mutex_);
    ++exchanges_;
  }
  Status failure;
  FiscalPrinterStatus status;
  std::optional<Diagnostic_Structure> diagnostic;
  if (OpenConfiguredPort(port_, failure)) {
    diagnostic = Diagnostics(port_, false, &status, failure);
    port_.Close();
  }
  device.unlock();
  reading.at = Clock::now();
  // Only a diagnostic answer counts as kDevice. A port that will not open, or a device that gives
  // no diagnostic, is kNoAnswer, carrying the failure's message and code.
  reading.source = diagnostic ? StatusReading::Source::kDevice : StatusReading::Source::kNoAnswer;
  if (diagnostic) reading.diagnostic = *diagnostic;
  reading.status_bytes = status.LastStatusBytes();
  reading.error = failure.message();
  reading.failure = failure.code();
  return reading;
}

}  // namespace tarvo
