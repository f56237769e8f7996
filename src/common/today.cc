/*
 * Gives the program's calendar day from the local clock, unless a test date in the environment
 * parses; that date is read once and kept.
 */
#include "common/today.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace tarvo {

using namespace std::chrono;

std::optional<year_month_day> ParseIsoDate(const std::string& text) {
  int y = 0;
  unsigned m = 0, d = 0;
  char tail = 0;
  // The fixed length plus the trailing %c reject extra text: "2024-4-011" fills %c, so sscanf
  // returns 4 and fails.
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3) return std::nullopt;
  year_month_day date{year{y}, month{m}, day{d}};
  if (!date.ok()) return std::nullopt;
  return date;
}

namespace {

std::optional<year_month_day> TestOverride() {
  const char* text = std::getenv("TARVO_TEST_TODAY");
  if (text == nullptr) return std::nullopt;
  return ParseIsoDate(text);
}

}  // namespace

year_month_day ProgramToday() {
  // Set once, on the first call; later changes to the variable go unseen.
  static const std::optional<year_month_day> fixed = TestOverride();
  if (fixed) return *fixed;
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  return year_month_day{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                        day{static_cast<unsigned>(local.tm_mday)}};
}

}  // namespace tarvo
