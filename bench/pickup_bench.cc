// Pick-up latency of the idle resident driver: from a receipt file renamed
// into the scan folder to the first byte the driver sends to the device.
//
// The real scan loop (default timings: 300 ms between cycles, ended early by
// a new file) runs in this process with a minimised console, so idle cycles
// do not talk to the device. tarvo-devsim sits behind a pass-through relay
// whose thread timestamps the first byte from the driver after each drop.
// Each file is printed to BonOK before the next one is dropped, after a
// varying idle pause so that drops land at different points of the loop's
// wait. Bound: p50 < 30 ms; p90 and the maximum are printed for reference.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "scan_bench_support.h"

namespace tarvo::bench {
namespace {

constexpr int kWarmupFiles = 3;
constexpr int kMeasuredFiles = 50;

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

// One drop; the latency in ms, or a negative number when the file failed.
double PickUp(ScanRig& rig, int index) {
  std::string name = "p" + std::to_string(index) + ".bon";
  rig.Relay().ArmFirstByte();
  Clock::time_point dropped = Clock::now();
  rig.Drop(name, SaleReceipt(1));
  Clock::time_point first_byte;
  if (!rig.Relay().WaitFirstByte(std::chrono::seconds(60), first_byte)) return -1;
  if (!rig.WaitPrinted(name, std::chrono::seconds(60))) return -1;
  return Ms(first_byte - dropped);
}

bool Run() {
  RigOptions options;  // default loop timings: the ones the application runs with
  ScanRig rig(options);
  if (!rig.Ready() || !rig.StartLoop()) {
    std::printf("set-up failed: %s\n", rig.Error().c_str());
    return false;
  }
  std::vector<double> latencies;
  for (int i = 0; i < kWarmupFiles + kMeasuredFiles; ++i) {
    // 150..450 ms: past the start-up's last pause and the previous file's
    // port close, and at a different offset into the idle wait each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(150 + (i * 37) % 300));
    double ms = PickUp(rig, i);
    if (ms < 0) {
      std::printf("file %d was not printed\n", i);
      for (const auto& e : rig.Reports().Errors()) std::printf("  %s\n", e.c_str());
      return false;
    }
    if (i >= kWarmupFiles) latencies.push_back(ms);
  }
  std::printf("pick-up: %d files (after %d warm-up), one receipt line each, idle loop at default timings\n",
              kMeasuredFiles, kWarmupFiles);
  bool ok = Report("file in scan folder -> first byte, p50", Percentile(latencies, 0.5), 30.0, "ms");
  Note("file in scan folder -> first byte, p90", Percentile(latencies, 0.9), "ms");
  Note("file in scan folder -> first byte, max", Percentile(latencies, 1.0), "ms");
  return ok;
}

}  // namespace
}  // namespace tarvo::bench

int main() { return tarvo::bench::Run() ? 0 : 1; }
