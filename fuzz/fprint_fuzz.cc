// Any FPrint line, however long, malformed or binary, converts or fails with
// a message. The article store is filled once, without a device, with an
// article for every department, so sale lines reach the command text; names
// it does not know fail at the (absent) port instead of programming anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings.h"
#include "device/catalogue.h"
#include "fuzz/fuzz_home.h"
#include "receipt/article_store.h"
#include "receipt/fprint.h"
#include "receipt/fprint_passes.h"
#include "receipt/vat_rates.h"

namespace {

bool Prepare() {
  tarvo::UseThrowawayHome();
  std::string error;
  tarvo::Settings::Init(tarvo::ProgramHome(), error);
  tarvo::BuildCatalogue();
  tarvo::TheVatRates().SetForTest({"19.00", "9.00", "5.00", "100.02"});
  tarvo::ArticleStore& store = tarvo::TheArticleStore();
  store.SetUnits({{1, "BUC", 3}, {2, "KG", 3}});
  std::vector<tarvo::Department> departments;
  std::vector<tarvo::PLU> articles;
  const char* groups[] = {"A", "B", "C", "D", ""};
  for (int u = 1; u <= 2; ++u) {
    for (int g = 0; g < 5; ++g) {
      int number = 5 * (u - 1) + g + 1;
      departments.push_back({number, "Dept." + std::to_string(number), groups[g], u});
      articles.push_back({number, "A", number});
    }
  }
  store.SetDepartments(departments);
  store.SetArticles(articles);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Prepare();
  (void)ready;
  std::string input(reinterpret_cast<const char*>(data), size);
  tarvo::FPrintConversion result;
  std::string error;
  if (!tarvo::ConvertFPrintLine(nullptr, input, result, error) && error.empty()) {
    std::abort();  // every failure explains itself to the operator
  }
  // The whole-receipt passes over the same bytes cut into lines.
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size() || input[i] == '\n') {
      lines.push_back(input.substr(start, i - start));
      start = i + 1;
    }
  }
  tarvo::SplitTextLines(lines);
  tarvo::AttachDiscountLines(lines);
  return 0;
}
