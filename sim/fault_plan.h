// Faults injected through the control interface, each bounded by a count or a time and
// all cleared by Reset. Plain data: the Simulator guards it with its lock.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

namespace devsim {

struct FaultPlan {
  using Clock = std::chrono::steady_clock;

  int nak_requests = 0;
  int drop_answers = 0;
  int corrupt_checksums = 0;
  int truncate_answers = 0;
  int delay_answers = 0;
  std::chrono::milliseconds delay{0};
  Clock::time_point syn_storm_until{};
  // Conditions with an end time; Clock::time_point::max() lasts until cleared.
  Clock::time_point paper_out_until{};
  Clock::time_point paper_near_end_until{};
  Clock::time_point pc_mode_off_until{};
  Clock::time_point z_overdue_until{};
  Clock::time_point fm_nearly_full_until{};
  int fm_capacity = 0;  // fiscal memory records while the nearly-full fault lasts
  // Link outages: the wire session closes the pseudo-terminal until this time.
  Clock::time_point offline_until{};
  bool power_cycle = false;

  void Reset() { *this = FaultPlan{}; }
  nlohmann::json Describe(Clock::time_point now) const;
};

}  // namespace devsim
