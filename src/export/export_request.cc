/*
 * Turns one export request's mode and two text values into the period's words, the export's name,
 * the device check command and the export library's arguments. Month numbers and Z numbers go
 * through Number, which gives -1 for text that is not an integer. Date values pass through as
 * typed. Month mode reaches the device in the same date form as dates mode, with its bounds taken
 * from the month's first and last day.
 */
#include "export/export_request.h"

#include <chrono>
#include <cstdio>

#include "common/text.h"
#include "operations/reports_window.h"

namespace tarvo {

namespace {

// Trims before parsing, so " 7 " counts as 7; text that does not parse gives -1.
int Number(const std::string& text) {
  int value = -1;
  return ParseInt32(Trim(text), value) ? value : -1;
}

// Pads to at least two digits, so month 3 becomes "03"; the 16-byte buffer holds any int.
std::string TwoDigits(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", value);
  return text;
}

// "ddMMyy" to "dd<sep>mm<sep>20yy"; any other text is kept as it is.
std::string LongDate(const std::string& device_date, const char* separator) {
  // "010324" with "." gives "01.03.2024" and with "_" gives "01_03_2024"; the century is always
  // written as 20.
  if (device_date.size() != 6) return device_date;
  return device_date.substr(0, 2) + separator + device_date.substr(2, 2) + separator + "20" + device_date.substr(4, 2);
}

}  // namespace

// Month 3 of 2024 gives the first of March, which DeviceDate renders as "010324".
std::string FirstDayOfMonth(int month, int year) {
  using namespace std::chrono;
  return TFormaRapoarte::DeviceDate(year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)}, day{1}});
}

// year_month_day_last finds the month's real last day, leap years included: month 2 of 2024 gives
// "290224", month 3 gives "310324".
std::string LastDayOfMonth(int month, int year) {
  using namespace std::chrono;
  return TFormaRapoarte::DeviceDate(year_month_day{year_month_day_last{std::chrono::year{year},
                                                       month_day_last{std::chrono::month{static_cast<unsigned>(month)}}}});
}

// The month is padded again from its parsed number, while the year and the Z numbers keep their
// own text, only trimmed. Z bounds are compared as integers, so "07" and "7" are worded as a
// single report.
std::string ExportRequest::PeriodDescription() const {
  switch (mode) {
    case ExportMode::kMonth:
      return "luna " + TwoDigits(Number(first)) + "/" + Trim(second);
    case ExportMode::kDates:
      return "perioada " + LongDate(first, ".") + " - " + LongDate(second, ".");
    case ExportMode::kZRange:
      if (Number(first) == Number(second)) return "raportul Z " + Trim(first);
      return "intervalul Z " + Trim(first) + " - " + Trim(second);
  }
  // Reached only when mode holds a value outside the three enumerators; the empty text is returned
  // then.
  return {};
}

// Unlike the description, a single Z report keeps both ends here: "7" and "7" give
// Export_XML_Z7_Z7.
std::string ExportRequest::ExportName() const {
  switch (mode) {
    case ExportMode::kMonth:
      return "Export_XML_Luna_" + TwoDigits(Number(first)) + "_" + Trim(second);
    case ExportMode::kDates:
      return "Export_XML_Data_" + LongDate(first, "_") + "__" + LongDate(second, "_");
    case ExportMode::kZRange:
      return "Export_XML_Z" + Trim(first) + "_Z" + Trim(second);
  }
  return {};
}

// Month mode turns into the date form through the month's first and last day; dates mode sends
// first and second untrimmed, and Z mode trims them.
std::string ExportRequest::CheckCommandText() const {
  switch (mode) {
    case ExportMode::kMonth:
      return "146," + FirstDayOfMonth(Number(first), Number(second)) + "\b4\b" +
             LastDayOfMonth(Number(first), Number(second));
    case ExportMode::kDates:
      return "146," + first + "\b4\b" + second;
    case ExportMode::kZRange:
      return "114," + Trim(first) + "\b4\b" + Trim(second);
  }
  return {};
}

// Only the fields the mode uses are filled; the rest keep FmReportArguments' defaults, which the
// tests expect to be -1 or empty.
FmReportArguments ExportRequest::LibraryArguments(const std::string& folder) const {
  FmReportArguments arguments;
  arguments.folder = folder;
  switch (mode) {
    case ExportMode::kMonth:
      arguments.month = Number(first);
      arguments.year = Number(second);
      break;
    case ExportMode::kDates:
      arguments.start_date = first;
      arguments.stop_date = second;
      break;
    case ExportMode::kZRange:
      arguments.first_z = Number(first);
      arguments.last_z = Number(second);
      break;
  }
  return arguments;
}

}  // namespace tarvo
