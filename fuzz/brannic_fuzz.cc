// Receipt files come from other programs: any bytes at all must convert, fail
// with a logged message, or be left alone, never crash or hang. The input is
// tried as one line, then split at LF as a whole receipt file.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_home.h"
#include "receipt/brannic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool home_ready = (tarvo::UseThrowawayHome(), true);
  (void)home_ready;
  const std::string input(reinterpret_cast<const char*>(data), size);

  std::string fprint_line;
  tarvo::ConvertBrannicLine(input, fprint_line);

  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(input.substr(start));
      break;
    }
    lines.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const size_t count = lines.size();
  tarvo::ConvertBrannicLines(lines);
  if (lines.size() != count) __builtin_trap();
  return 0;
}
