// Resident memory of the driver over a long day: VmRSS of this process (the
// real scan loop runs in it) after 200 receipts and after 2,000, each of 20
// sale lines and a cash payment. Files are dropped one after another (each
// wakes the loop), and tarvo-devsim runs without --baud, since at 115200
// baud 2,000 receipts would take far longer than the memory question needs.
// Bound: growth under the larger of 5 % of the first figure and 2 MiB
// (2 MiB is the larger for a process of this size; the bench prints which).
#include <algorithm>
#include <cstdio>
#include <string>

#include "scan_bench_support.h"

namespace tarvo::bench {
namespace {

constexpr int kFirstMark = 200;
constexpr int kSecondMark = 2000;
constexpr int kSaleLines = 20;

bool PrintOne(ScanRig& rig, int index) {
  std::string name = "m" + std::to_string(index) + ".bon";
  rig.Drop(name, SaleReceipt(kSaleLines));
  if (rig.WaitPrinted(name, std::chrono::seconds(120))) return true;
  std::printf("%s was not printed\n", name.c_str());
  for (const auto& e : rig.Reports().Errors()) std::printf("  %s\n", e.c_str());
  return false;
}

bool Run() {
  RigOptions options;
  ScanRig rig(options);
  if (!rig.Ready() || !rig.StartLoop()) {
    std::printf("set-up failed: %s\n", rig.Error().c_str());
    return false;
  }
  Clock::time_point start = Clock::now();
  int64_t first_kib = 0;
  for (int i = 1; i <= kSecondMark; ++i) {
    if (!PrintOne(rig, i)) return false;
    if (i == kFirstMark) first_kib = ResidentKib();
  }
  int64_t second_kib = ResidentKib();
  const double growth_mib = static_cast<double>(second_kib - first_kib) / 1024.0;
  const double five_percent_mib = 0.05 * static_cast<double>(first_kib) / 1024.0;
  const double bound_mib = std::max(five_percent_mib, 2.0);
  std::printf("memory: %d receipts x (%d sales + payment), one after another, tarvo-devsim without --baud (%.1f s)\n",
              kSecondMark, kSaleLines, Ms(Clock::now() - start) / 1000.0);
  Note("VmRSS after 200 receipts", static_cast<double>(first_kib) / 1024.0, "MiB");
  Note("VmRSS after 2,000 receipts", static_cast<double>(second_kib) / 1024.0, "MiB");
  std::printf("bound: the larger of 5 %% (%.3f MiB) and 2 MiB: %s\n", five_percent_mib,
              five_percent_mib > 2.0 ? "5 %" : "2 MiB");
  return Report("VmRSS growth, 200 -> 2,000 receipts", growth_mib, bound_mib, "MiB");
}

}  // namespace
}  // namespace tarvo::bench

int main() { return tarvo::bench::Run() ? 0 : 1; }
