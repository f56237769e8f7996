// Any command text from a receipt file or a caller must build into a command
// (whose request fits the rules) or fail with an error text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "device/catalogue.h"
#include "device/command_builder.h"
#include "device/frame.h"
#include "fuzz/fuzz_home.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    tarvo::UseThrowawayHome();
    tarvo::BuildCatalogue();
    return true;
  }();
  (void)ready;
  std::string line(reinterpret_cast<const char*>(data), size);
  std::string error;
  std::optional<tarvo::ComandaDatecs> command = tarvo::CommandBuilder(line, error);
  if (!command) {
    if (error.empty()) std::abort();  // a failure always explains itself
    return 0;
  }
  std::string request = tarvo::BuildRequestFrame(*command);
  if (request.front() != tarvo::kPreamble || request.back() != tarvo::kEtx) std::abort();
  tarvo::RedactCommandText(line);
  return 0;
}
