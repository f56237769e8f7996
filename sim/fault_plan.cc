/*
 * Renders a FaultPlan as JSON for the control interface. Counters and the delay go out as they
 * are. Each time-bounded condition goes out as milliseconds left, as null once it has ended or was
 * never set, or as "until cleared" when it lasts until cleared.
 */
#include "fault_plan.h"

namespace devsim {
namespace {

// A default time point lies before now and gives null. For example, until = now + 1500 ms gives
// 1500.
nlohmann::json Remaining(FaultPlan::Clock::time_point until, FaultPlan::Clock::time_point now) {
  if (until <= now) return nullptr;
  if (until == FaultPlan::Clock::time_point::max()) return "until cleared";
  return std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
}

}  // namespace

nlohmann::json FaultPlan::Describe(Clock::time_point now) const {
  return {{"nak", nak_requests},
          {"drop", drop_answers},
          {"corrupt_checksum", corrupt_checksums},
          {"truncate", truncate_answers},
          {"delay", delay_answers},
          {"delay_ms", delay.count()},
          {"syn_storm_ms", Remaining(syn_storm_until, now)},
          {"paper_out_ms", Remaining(paper_out_until, now)},
          {"paper_near_end_ms", Remaining(paper_near_end_until, now)},
          {"pc_mode_off_ms", Remaining(pc_mode_off_until, now)},
          {"z_overdue_ms", Remaining(z_overdue_until, now)},
          {"fm_nearly_full_ms", Remaining(fm_nearly_full_until, now)},
          {"offline_ms", Remaining(offline_until, now)}};
}

}  // namespace devsim
