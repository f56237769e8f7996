// FiscalPrinterStatus: the 48 named bits of the six status bytes of the last
// answer, the error number the fourth byte carries, and the printing check.
//
// Thread contract: a status object is used by one thread at a time. The one
// bound to the console's status list belongs to the main thread; workers keep
// their own and hand changed bytes to the main thread.
#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvo {

class StatusError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Numbers of the status items the program acts on (byte * 10 + bit).
namespace status_item {
constexpr int kClockNotSynchronised = 2;
constexpr int kPrintingMechanismError = 4;
constexpr int kGeneralError = 5;
constexpr int kZReportNeeded = 10;
constexpr int kCommandNotAllowed = 11;
constexpr int kDayOver24Hours = 12;  // the day was opened more than 24 hours ago
constexpr int kEndOfPaper = 20;
constexpr int kFiscalReceiptOpen = 23;
constexpr int kNonFiscalReceiptOpen = 25;
constexpr int kPrintingAllowed = 26;
}  // namespace status_item

struct FiscalPrinteStatusItem {
  int number = 0;
  std::string name;
  int normal_value = 0;
  int value = 0;
  bool shown = false;
};

// One line of the status list shown to the operator.
struct StatusListLine {
  std::string text;  // " * " + name when the value is not the normal one
  bool checked = false;
};

// Severities of a printing problem: what the receipt run does next.
enum PrintingSeverity {
  kWaitAndRetry = 0,  // retry until it succeeds
  kStopPrinting = 1,
  kRetryOnce = 2,
};

class FiscalPrinterStatus {
 public:
  explicit FiscalPrinterStatus(bool bound_to_list = false);

  FiscalPrinteStatusItem& Item(int number);
  const FiscalPrinteStatusItem& Item(int number) const;
  int Value(int number) const { return Item(number).value; }

  void UpdateFromStatusBytes(const std::string& bytes);
  const std::string& LastStatusBytes() const { return last_bytes_; }

  bool BoundToList() const { return bound_; }
  const std::vector<StatusListLine>& ListLines() const { return list_; }
  int ListRebuilds() const { return list_rebuilds_; }

 private:
  void RebuildList();

  std::map<int, FiscalPrinteStatusItem> items_;
  bool bound_;
  std::vector<StatusListLine> list_;
  int list_rebuilds_ = 0;
  std::string last_bytes_;
};

// True when the fourth status byte carries no error number; otherwise false
// with "DAILY_Z_REPORT_NOT_PRINTED" (82) or "Undefined Error:<n>".
bool ErrorNumberFromStatus(const std::string& status_bytes, std::string& error);
int ErrorNumberOf(const std::string& status_bytes);

// The printing problems of the status, in the order the check looks for
// them: the first one set is the one reported.
enum class PrintingCondition {
  kNone,
  kPrintingMechanismError,
  kDailyZNeedsToBePrinted,
  kClockNotSynchronized,
  kEndOfPaper,
  kNotAllowedCommand,
  kPrintingIsNotAllowed,
  kGeneralError,
};
PrintingCondition FindPrintingCondition(const FiscalPrinterStatus& status);

// True when the status shows a printing problem; error gets its
// "ErrorCode:...\n#instruction" text and severity what to do about it.
bool CheckPrintingErrors(const FiscalPrinterStatus& status, int& severity, std::string& error);
bool CheckPrintingErrors(const FiscalPrinterStatus& status, std::string& error);

}  // namespace tarvo
