// One export's request: the mode and its two values as the window reads
// them, and what follows from them: the period's description, the export's
// name, the device command that asks whether a Z report exists in the
// period, and the export library's arguments.
//
// Thread contract: a plain value; copy it to hand it to another thread.
#pragma once

#include <string>

#include "export/export_library.h"

namespace tarvo {

enum class ExportMode { kMonth = 0, kDates = 1, kZRange = 2 };

struct ExportRequest {
  ExportMode mode = ExportMode::kMonth;
  // Month and year; start and stop "ddMMyy"; or first and last Z.
  std::string first, second;

  // "luna 03/2024", "perioada 01.03.2024 - 15.03.2024", "raportul Z 7",
  // "intervalul Z 5 - 9".
  std::string PeriodDescription() const;
  // Export_XML_Luna_03_2024, Export_XML_Data_01_03_2024__15_03_2024, Export_XML_Z5_Z9.
  std::string ExportName() const;
  // "146,<first day>\b4\b<last day>" by date, "114,<first>\b4\b<last>" by Z.
  std::string CheckCommandText() const;
  FmReportArguments LibraryArguments(const std::string& folder) const;
};

// "ddMMyy" of the first and last day of a month.
std::string FirstDayOfMonth(int month, int year);
std::string LastDayOfMonth(int month, int year);

}  // namespace tarvo
