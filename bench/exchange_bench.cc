// Driver-side cost of one device exchange and of waiting for a byte.
//
// 1. Command 90 round trips against a responder on a pseudo-terminal that
//    answers at once; per exchange, the responder's own handling time is
//    subtracted from the total, leaving what the driver (and the kernel's
//    pty hop) costs. Bounds: p50 < 0.2 ms, p99 < 1 ms.
// 2. CPU time of a ReadByte that waits 500 ms for nothing. Bound: < 2 ms.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/home.h"
#include "common/temp_dir.h"
#include "device/catalogue.h"
#include "device/command_execution.h"
#include "device/serial_port.h"
#include "device/testing/pty_responder.h"

namespace tarvo {
namespace {

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  size_t index = static_cast<size_t>(p * (values.size() - 1));
  return values[index];
}

bool Report(const char* what, double value, double bound, const char* unit) {
  bool ok = value < bound;
  std::printf("%-38s %9.3f %s   (bound < %.3f %s)  %s\n", what, value, unit, bound, unit, ok ? "OK" : "OVER");
  return ok;
}

bool ExchangeOverhead() {
  testing::PtyResponder pty;
  pty.SetHandler([](const testing::Request& r) {
    return testing::AnswerFrame(r.seq, r.cmd, "DYSIM-1.04 12Mar2025,3A7F,10000000,40,DY448120");
  });
  pty.Start();
  Tserial port;
  if (port.Open(pty.SlavePath(), 115200) != OpenResult::kOpened) {
    std::printf("cannot open %s\n", pty.SlavePath().c_str());
    return false;
  }
  const int kWarmup = 200, kRounds = 5000;
  std::vector<double> totals;
  for (int i = 0; i < kWarmup + kRounds; ++i) {
    Device_Information_Structure info;
    std::string error;
    auto start = std::chrono::steady_clock::now();
    if (!DeviceProbe(port, nullptr, info, error)) {
      std::printf("exchange failed: %s\n", error.c_str());
      return false;
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
    if (i >= kWarmup) totals.push_back(static_cast<double>(ns.count()));
  }
  std::vector<int64_t> handling = pty.HandlingTimes();
  std::vector<double> driver_ms;
  for (size_t i = 0; i < totals.size(); ++i) {
    driver_ms.push_back((totals[i] - static_cast<double>(handling[kWarmup + i])) / 1e6);
  }
  std::printf("command 90 round trips: %d (after %d warm-up)\n", kRounds, kWarmup);
  bool ok = Report("exchange, driver side, p50", Percentile(driver_ms, 0.50), 0.2, "ms");
  ok &= Report("exchange, driver side, p99", Percentile(driver_ms, 0.99), 1.0, "ms");
  return ok;
}

double ThreadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

bool IdleWaitCost() {
  testing::PtyResponder pty;
  Tserial port;
  if (port.Open(pty.SlavePath(), 115200) != OpenResult::kOpened) return false;
  double before = ThreadCpuMs();
  try {
    port.ReadByte(500);
  } catch (const SerialError&) {
  }
  return Report("CPU time of a 500 ms idle ReadByte", ThreadCpuMs() - before, 2.0, "ms");
}

}  // namespace
}  // namespace tarvo

int main() {
  tarvo::TempDir home;
  tarvo::SetProgramHome(home.path());
  tarvo::BuildCatalogue();
  bool ok = tarvo::ExchangeOverhead();
  ok &= tarvo::IdleWaitCost();
  return ok ? 0 : 1;
}
