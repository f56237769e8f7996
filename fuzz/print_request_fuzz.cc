// Any body a client can post: it parses or fails with a message, and a parsed
// object converts into FPrint lines or fails with a message, whatever its
// syntax. Nesting is capped before anything is built, so a deep body costs
// no stack; the check here catches a cap that lets one through.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/settings.h"
#include "fuzz/fuzz_home.h"
#include "http/json_envelope.h"
#include "http/print_request.h"

namespace {

bool Prepare() {
  tarvo::UseThrowawayHome();
  std::string error;
  tarvo::Settings::Init(tarvo::ProgramHome(), error);
  return true;
}

int Depth(const tarvo::JsonValue& value) {
  int deepest = 0;
  if (value.is_structured()) {
    for (const auto& child : value) deepest = std::max(deepest, Depth(child));
    return deepest + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = Prepare();
  (void)ready;
  const std::string body(reinterpret_cast<const char*>(data), size);
  tarvo::JsonValue value;
  std::string error;
  if (!tarvo::ParseJsonObject(body, value, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (Depth(value) > tarvo::kMaxJsonDepth) std::abort();
  std::vector<std::string> lines;
  std::string syntax;
  if (!tarvo::ConvertPrintRequest(&value, &lines, syntax, error) && error.empty()) std::abort();
  return 0;
}
