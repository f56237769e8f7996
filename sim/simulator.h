// The simulator's shared core: the device model, its persistence, the injected faults,
// the answer cache for repeated requests and the exchange log.
// Thread contract: every public method may be called from any thread; one internal mutex
// guards all of it. Nothing here sleeps: pacing and busy time are the wire session's job,
// outside the lock, so the control interface stays responsive while the device "prints".
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fault_plan.h"
#include "fiscal_device.h"
#include "wire_frame.h"

namespace devsim {

struct SimulatorOptions {
  std::string state_path;   // empty: nothing persists
  std::string roll_folder;
  std::chrono::milliseconds command_delay{0};
};

// What the wire session sends for one event from the host.
struct WirePlan {
  bool nak = false;
  std::chrono::milliseconds busy{0};  // time before the answer goes out
  bool syn_while_busy = true;         // a delayed answer is silent, a printing device is not
  std::string answer;                 // bytes to send after the busy time, may be empty
  std::vector<std::string> text_lines;  // further report lines, one per DC1
};

class Simulator {
 public:
  using Clock = std::chrono::steady_clock;

  Simulator(SimulatorOptions options, DeviceState initial_state,
            FiscalDevice::WallClock wall_clock = nullptr);

  WirePlan OnRequest(const WireEvent& request);
  WirePlan OnMalformed();

  // The pseudo-terminal is closed until this time (disconnect and power-cycle faults).
  Clock::time_point OfflineUntil();
  void SetSlavePath(const std::string& path);

  // One control request; always returns an object with "ok".
  nlohmann::json Control(const nlohmann::json& request);

  bool SaveNow(std::string& error);

 private:
  struct LogEntry {
    int cmd = 0;
    int seq = 0;
    std::string data;
    std::string answer;
    std::string status;
    int error = 0;
    std::string outcome;
    // When the request was taken, in microseconds of the steady clock: the
    // benchmarks place the host's own time between exchanges with it.
    int64_t at_us = 0;
  };

  void ExpireConditions();
  void SaveIfChanged();
  std::string ApplyAnswerFaults(const std::string& frame, std::string& outcome, WirePlan& plan);
  void Log(LogEntry entry);
  nlohmann::json Status();
  nlohmann::json Fault(const nlohmann::json& request);
  nlohmann::json SetClock(const nlohmann::json& request);
  nlohmann::json PatchState(const nlohmann::json& request);
  nlohmann::json SetVat(const nlohmann::json& request);

  std::mutex mutex_;
  SimulatorOptions options_;
  FiscalDevice device_;
  FaultPlan faults_;
  std::string slave_path_;
  std::optional<WireEvent> last_request_;
  std::string last_answer_;
  std::deque<LogEntry> log_;
  int exchanges_ = 0;
  std::string last_save_error_;
};

std::string HexBytes(const StatusBytes& bytes);

}  // namespace devsim
