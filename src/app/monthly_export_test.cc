/*
 * Table tests for the monthly export's helpers: which month DueExportMonth picks from the saved
 * DateLastAutoXML and today's date, how ParseZOperationsDelay turns the delay text into minutes,
 * the year-then-month period key, and which texts ParseIsoDate takes as a day.
 */
#include "app/monthly_export.h"

#include <gtest/gtest.h>

#include "common/today.h"

namespace tarvo {
namespace {

using namespace std::chrono;

struct DueCase {
  const char* name;
  bool any_export_anaf;
  const char* date_last;
  year_month_day today;
  std::optional<ExportMonth> due;
};

// The due month is always today's previous month, never an older missed one: on 1 April 2024 with
// 202402 saved it is 3/2024, and a saved month equal to it or to the current month leaves nothing
// due.
TEST(DueExportMonth, PreviousMonthUnlessAlreadyDone) {
  const DueCase cases[] = {
      {"last month done, mid next month", true, "202402", 2024y / March / 10d, std::nullopt},
      {"two months behind on the first", true, "202402", 2024y / April / 1d, ExportMonth{3, 2024}},
      {"never exported", true, "", 2024y / April / 1d, ExportMonth{3, 2024}},
      {"the setting's default", true, "201701", 2024y / April / 1d, ExportMonth{3, 2024}},
      {"current month named", true, "202404", 2024y / April / 30d, std::nullopt},
      {"January exports December", true, "202311", 2024y / January / 1d, ExportMonth{12, 2023}},
      {"December done in January", true, "202312", 2024y / January / 31d, std::nullopt},
      {"31st with a shorter previous month", true, "202401", 2024y / March / 31d, ExportMonth{2, 2024}},
      {"blanks around the saved month", true, " 202403 ", 2024y / April / 2d, std::nullopt},
      {"nobody wants the export", false, "", 2024y / April / 1d, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DueExportMonth(c.any_export_anaf, c.date_last, c.today), c.due) << c.name;
  }
}

TEST(ZOperationsDelay, DefaultsAndNegatives) {
  const struct {
    const char* text;
    bool ok;
    int minutes;
  } cases[] = {{"", true, 4}, {"0", true, 0}, {"7", true, 7}, {"-3", true, 0}, {" 2 ", true, 2}, {"abc", false, -1}};
  for (const auto& c : cases) {
    // Starts at -1 so an accepted text that left minutes unset would fail; a rejected text's
    // minutes are not checked.
    int minutes = -1;
    EXPECT_EQ(ParseZOperationsDelay(c.text, minutes), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(minutes, c.minutes) << c.text;
    }
  }
}

TEST(PeriodKey, YearAndTwoDigitMonth) {
  EXPECT_EQ(PeriodKey(3, 2024), "202403");
  EXPECT_EQ(PeriodKey(12, 2023), "202312");
}

TEST(ParseIsoDate, OnlyValidDays) {
  EXPECT_EQ(ParseIsoDate("2024-04-01"), std::optional<year_month_day>(2024y / April / 1d));
  // Rejected: a day February lacks, unpadded fields, another order, trailing text and the empty
  // text.
  for (const char* text : {"2024-02-30", "2024-4-1", "01.04.2024", "2024-04-01x", ""}) {
    EXPECT_FALSE(ParseIsoDate(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tarvo
