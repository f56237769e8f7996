// What one request turns into: the period's words, the export's name, the
// device's Z check and the export library's arguments, for the three modes.
#include "export/export_request.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Each case pins all three texts of one request. The February case checks the leap-year last day,
// 290224. The equal Z pair checks the single-report wording, while its name still shows both ends.
TEST(ExportRequest, DescriptionNameAndCheckOfEachMode) {
  struct Case {
    ExportMode mode;
    const char* first;
    const char* second;
    const char* description;
    const char* name;
    std::string check;
  };
  const Case cases[] = {
      {ExportMode::kMonth, "3", "2024", "luna 03/2024", "Export_XML_Luna_03_2024", "146,010324\b4\b310324"},
      {ExportMode::kMonth, "2", "2024", "luna 02/2024", "Export_XML_Luna_02_2024", "146,010224\b4\b290224"},
      {ExportMode::kMonth, "12", "2025", "luna 12/2025", "Export_XML_Luna_12_2025", "146,011225\b4\b311225"},
      {ExportMode::kDates, "010324", "150324", "perioada 01.03.2024 - 15.03.2024",
       "Export_XML_Data_01_03_2024__15_03_2024", "146,010324\b4\b150324"},
      {ExportMode::kZRange, "5", "9", "intervalul Z 5 - 9", "Export_XML_Z5_Z9", "114,5\b4\b9"},
      {ExportMode::kZRange, "7", "7", "raportul Z 7", "Export_XML_Z7_Z7", "114,7\b4\b7"},
  };
  for (const auto& c : cases) {
    // The expected name labels a failing case in the test output.
    SCOPED_TRACE(c.name);
    // Aggregate initialisation fills mode, first and second in declaration order.
    ExportRequest request{c.mode, c.first, c.second};
    EXPECT_EQ(request.PeriodDescription(), c.description);
    EXPECT_EQ(request.ExportName(), c.name);
    EXPECT_EQ(request.CheckCommandText(), c.check);
  }
}

// Each mode must set only its own fields. The others stay at their defaults: -1 for numbers and
// empty for dates. The folder is passed through in every mode.
TEST(ExportRequest, LibraryArgumentsLeaveWhatTheModeDoesNotUseAbsent) {
  const FmReportArguments month = ExportRequest{ExportMode::kMonth, "3", "2024"}.LibraryArguments("/x");
  EXPECT_EQ(month.month, 3);
  EXPECT_EQ(month.year, 2024);
  EXPECT_EQ(month.first_z, -1);
  EXPECT_EQ(month.last_z, -1);
  EXPECT_TRUE(month.start_date.empty());
  EXPECT_EQ(month.folder, "/x");

  const FmReportArguments dates = ExportRequest{ExportMode::kDates, "010324", "150324"}.LibraryArguments("/x");
  EXPECT_EQ(dates.start_date, "010324");
  EXPECT_EQ(dates.stop_date, "150324");
  EXPECT_EQ(dates.month, -1);
  EXPECT_EQ(dates.year, -1);
  EXPECT_EQ(dates.first_z, -1);

  const FmReportArguments z = ExportRequest{ExportMode::kZRange, "5", "9"}.LibraryArguments("/x");
  EXPECT_EQ(z.first_z, 5);
  EXPECT_EQ(z.last_z, 9);
  EXPECT_EQ(z.month, -1);
  EXPECT_TRUE(z.stop_date.empty());
}

}  // namespace
}  // namespace tarvo
