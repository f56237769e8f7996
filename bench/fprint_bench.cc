// Conversion throughput of a realistic mixed receipt (sales with discounts,
// texts, a subtotal, payments) with the article store warm, on one core.
// Bound: at least 500,000 lines per second.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "config/testing/settings_home.h"
#include "device/catalogue.h"
#include "receipt/article_store.h"
#include "receipt/fprint.h"
#include "receipt/fprint_passes.h"
#include "receipt/vat_rates.h"

namespace tarvo {
namespace {

// Eleven FPrint lines of sales, discount lines, a text, an L line and two payments;
// AttachDiscountLines runs once here, so what the timed loop converts is its result and its cost
// is outside the measurement.
std::vector<std::string> MixedReceipt() {
  std::vector<std::string> lines = {
      "S,1,______,_,__;Paine alba;2.50;2;1;0;1;0;0;BUC",
      "C,1,______,_,__;1;10;;;;",
      "S,1,______,_,__;Lapte 1.5%;6.99;1;1;0;2;0;0;BUC",
      "S,1,______,_,__;Mere;4.29;1.235;1;0;2;0;0;KG",
      "C,1,______,_,__;3;0.50;;;;",
      "S,1,______,_,__;Apa minerala;3.10;6;1;0;1;0;0;BUC",
      "P,1,______,_,__;Multumim pentru cumparaturi;;;;;",
      "L,1,______,_,__;",
      "C,1,______,_,__;1;5;;;;",
      "T,1,______,_,__;1;20.00;;;;",
      "T,1,______,_,__;0;0;;;;",
  };
  AttachDiscountLines(lines);
  return lines;
}

// The units, departments and articles are filled before the clock starts, so every conversion
// finds its article in a store that is already loaded.
void WarmStore() {
  ArticleStore& store = TheArticleStore();
  store.SetUnits({{1, "BUC", 3}, {2, "KG", 3}});
  store.SetDepartments({{1, "Dept.1", "A", 1}, {2, "Dept.2", "B", 1}, {7, "Dept.7", "B", 2}});
  store.SetArticles({{1, "PAINE ALBA", 1}, {2, "LAPTE 1.5%", 2}, {3, "MERE", 7}, {4, "APA MINERALA", 1}});
}

}  // namespace
}  // namespace tarvo

int main() {
  using namespace tarvo;
  testing::SettingsHome home;
  std::string error;
  home.LoadSettings(error);
  BuildCatalogue();
  TheVatRates().SetForTest({"19.00", "9.00", "5.00", "100.02"});
  WarmStore();
  std::vector<std::string> receipt = MixedReceipt();
  // 100,000 rounds of the eleven lines come to 1.1 million conversions; at the 500,000 lines per
  // second bound that is about 2.2 s of wall time.
  const int kRounds = 100000;
  size_t lines = 0;
  auto start = std::chrono::steady_clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (const auto& line : receipt) {
      // A fresh result for each line, so building it is part of the measured cost.
      FPrintConversion result;
      // Any failure ends the bench with exit code 1, since a line that failed would otherwise
      // still be counted as converted.
      if (!ConvertFPrintLine(nullptr, line, result, error)) {
        std::printf("conversion failed: %s -> %s\n", line.c_str(), error.c_str());
        return 1;
      }
      ++lines;
    }
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Lines per wall-clock second; for example, 1,100,000 lines in 1.6 s gives 687,500 lines per
  // second, which passes.
  double per_second = static_cast<double>(lines) / seconds;
  bool ok = per_second >= 500000;
  std::printf("%-38s %9.0f lines/s (bound >= 500000 lines/s)  %s\n", "FPrint conversion, mixed receipt", per_second,
              ok ? "OK" : "UNDER");
  return ok ? 0 : 1;
}
