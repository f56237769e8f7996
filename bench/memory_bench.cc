// Resident memory of the driver over a long day: VmRSS of this process (the
// real scan loop runs in it) after 200 receipts and after 2,000, each of 20
// sale lines and a cash payment. Files are dropped one after another (each
// wakes the loop), and tarvo-devsim runs without --baud, since at 115200
// baud 2,000 receipts would take far longer than the memory question needs.
// Bound: growth under the larger of 5 % of the first figure and 2 MiB
// (2 MiB is the larger for a process of this size; the bench prints which).
// Then a few receipt files as large as the scan folder takes (each refused
// by the receipt checks after every line was read and converted) and one
// over the limit, and ordinary receipts again: the resident size must come
// back under the same bound over the 2,000-receipt figure.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "receipt/receipt_file.h"

#include "scan_bench_support.h"

namespace tarvo::bench {
namespace {

constexpr int kFirstMark = 200;
constexpr int kSecondMark = 2000;
constexpr int kSaleLines = 20;
constexpr int kLargeFiles = 5;
constexpr int kAfterLarge = 20;

bool PrintOne(ScanRig& rig, int index) {
  std::string name = "m" + std::to_string(index) + ".bon";
  rig.Drop(name, SaleReceipt(kSaleLines));
  if (rig.WaitPrinted(name, std::chrono::seconds(120))) return true;
  std::printf("%s was not printed\n", name.c_str());
  for (const auto& e : rig.Reports().Errors()) std::printf("  %s\n", e.c_str());
  return false;
}

// Just under the file limit of sale lines of one article, paid short: every
// line is read and converted, then the receipt checks refuse the whole file
// before anything is printed.
std::vector<std::string> LargeReceipt() {
  const std::string sale = "S,1,______,_,__;Articol 1;1.00;1;1;0;1;0;0;BUC";
  std::vector<std::string> lines;
  size_t bytes = 0;
  while (bytes + 2 * (sale.size() + 2) < kMaxReceiptFileBytes) {
    lines.push_back(sale);
    bytes += sale.size() + 2;
  }
  lines.push_back("T,1,______,_,__;0;1.00;;;;");
  return lines;
}

bool RefuseLarge(ScanRig& rig, const std::string& name, const std::vector<std::string>& lines) {
  rig.Drop(name, lines);
  if (!rig.WaitPrinted(name, std::chrono::seconds(300)) && std::filesystem::exists(rig.Err(name))) return true;
  std::printf("%s was not refused\n", name.c_str());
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
  bool ok = Report("VmRSS growth, 200 -> 2,000 receipts", growth_mib, bound_mib, "MiB");

  // The files' text lives only while they are dropped, so that what is
  // measured afterwards is the driver's, not this program's copy of them.
  int64_t peak_kib = 0;
  size_t large_lines = 0;
  {
    std::vector<std::string> large = LargeReceipt();
    large_lines = large.size() - 1;
    for (int i = 1; i <= kLargeFiles; ++i) {
      if (!RefuseLarge(rig, "large" + std::to_string(i) + ".bon", large)) return false;
      peak_kib = std::max(peak_kib, ResidentKib());
    }
    large.insert(large.begin(), std::string(64 * 1024, ' '));
    if (!RefuseLarge(rig, "over.bon", large)) return false;
  }
  for (int i = 1; i <= kAfterLarge; ++i) {
    if (!PrintOne(rig, kSecondMark + i)) return false;
  }
  const int64_t after_kib = ResidentKib();
  std::printf("then %d files of %zu sale lines (just under %zu bytes) refused by the checks, one over the limit, "
              "%d receipts\n",
              kLargeFiles, large_lines, kMaxReceiptFileBytes, kAfterLarge);
  Note("VmRSS after a large file (highest)", static_cast<double>(peak_kib) / 1024.0, "MiB");
  Note("VmRSS after the receipts that followed", static_cast<double>(after_kib) / 1024.0, "MiB");
  ok = Report("VmRSS left over by large files", static_cast<double>(after_kib - second_kib) / 1024.0, bound_mib,
              "MiB") && ok;
  return ok;
}

}  // namespace
}  // namespace tarvo::bench

int main() { return tarvo::bench::Run() ? 0 : 1; }
