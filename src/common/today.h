// The program's calendar day: the local date, or, for tests only, the day
// named by the environment variable TARVO_TEST_TODAY ("YYYY-MM-DD"), so the
// month-bound behaviour (the monthly export, dated mail subjects) can be
// tested on any day without waiting for one. Operators never set it.
//
// Thread contract: any thread; the variable is read once, on first use.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tarvo {

std::chrono::year_month_day ProgramToday();

// "2024-04-01" as a valid date; nothing for any other text.
std::optional<std::chrono::year_month_day> ParseIsoDate(const std::string& text);

}  // namespace tarvo
