// The device model: executes one catalogue command on the device's state and says
// what the device answers (data fields, status conditions, error number) and prints.
// Knows nothing of frames or pseudo-terminals. Not thread-safe: the Simulator holds
// its lock around every call.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device_state.h"
#include "export_documents.h"
#include "paper_roll.h"
#include "wire_frame.h"

namespace devsim {

// Error numbers the device reports in the fourth status byte. Only 82 is fixed by the
// protocol; the others are this device's own, all even because bit 0 of that byte is
// not part of the number.
enum DeviceError : int {
  kNoError = 0,
  kErrSyntax = 2,
  kErrUnknownCommand = 4,
  kErrNotAllowed = 6,
  kErrWrongPassword = 8,
  kErrUnknownItem = 10,
  kErrValueDoesNotFit = 12,
  kErrPaymentRefused = 14,
  kErrNotEnoughCash = 16,
  kErrNegativeTotal = 18,
  kErrFiscalMemoryFull = 20,
  kErrDailyZOverdue = 82,
};

struct Reply {
  std::string data;  // DATA field, Windows-1250
  int error = kNoError;
  bool syntax_error = false;
  bool invalid_command = false;
  bool not_allowed = false;
  bool wrong_password = false;
  int printed_lines = 0;
  // Set when the answer is a report in text mode: the lines go out one per request
  // (each already framed with SUB ... and without the LF), the last one is the end line.
  std::vector<std::string> text_lines;
};

// Conditions of the mechanism and the keyboard that the control interface sets.
struct DeviceConditions {
  bool paper_out = false;
  bool paper_near_end = false;
  bool pc_mode_off = false;
  bool z_overdue = false;
  bool fiscal_memory_nearly_full = false;
  int fiscal_memory_capacity_override = 0;  // 0: the capacity in the device state
};

class FiscalDevice {
 public:
  using WallClock = std::function<std::time_t()>;

  FiscalDevice(DeviceState state, PaperRoll roll, WallClock wall_clock = nullptr);

  Reply Execute(int command, std::string_view data);
  StatusBytes StatusFor(const Reply& reply) const;
  StatusBytes IdleStatus() const { return StatusFor(Reply{}); }

  // Power failure: the open document is lost, printed as cancelled when power returns.
  void PowerCycle();

  const DeviceState& state() const { return state_; }
  DeviceState& mutable_state() { return state_; }
  const PaperRoll& roll() const { return roll_; }
  DeviceConditions& conditions() { return conditions_; }
  const DeviceConditions& conditions() const { return conditions_; }

  // True once after every change that the device keeps across a power cycle.
  bool TakeStateChanged();

  bool FiscalReceiptOpen() const { return document_ && document_->fiscal; }
  bool NonFiscalReceiptOpen() const { return document_ && !document_->fiscal; }
  bool DailyZOverdue() const;
  std::time_t Now() const;
  std::string NowText() const;  // yyyy-mm-ddTHH:MM:SS

 private:
  struct SaleRecord {
    int article = 0;
    int department = 0;
    std::int64_t quantity = 0;
    std::int64_t amount = 0;
  };

  struct OpenDocument {
    bool fiscal = true;
    int slip = 0;
    int fiscal_number = 0;
    int operator_number = 0;
    std::string image;
    std::vector<std::string> lines;
    std::string client_code;
    GroupTotals totals{};
    int sales = 0;
    bool subtotal_applied = false;
    bool paying = false;
    std::int64_t paid = 0;
    PaymentTotals payments{};
    std::vector<SaleRecord> sale_records;
  };

  using Handler = Reply (FiscalDevice::*)(std::string_view data);
  static Handler HandlerFor(int command);
  static bool Prints(int command);

  // Receipts.
  Reply OpenFiscalReceipt(std::string_view data);
  Reply Sale(std::string_view data);
  Reply FiscalText(std::string_view data);
  Reply ClientCode(std::string_view data);
  Reply Subtotal(std::string_view data);
  Reply Payment(std::string_view data);
  Reply CloseFiscalReceipt(std::string_view data);
  Reply CancelReceipt(std::string_view data);
  Reply OpenNonFiscalReceipt(std::string_view data);
  Reply NonFiscalText(std::string_view data);
  Reply CloseNonFiscalReceipt(std::string_view data);
  Reply CashInOut(std::string_view data);
  // Reports and the fiscal memory.
  Reply DailyReport(std::string_view data);
  Reply CurrentDayInfo(std::string_view data);
  Reply LastFiscalRecord(std::string_view data);
  Reply ArticleReport(std::string_view data);
  Reply DepartmentReport(std::string_view data);
  Reply OperatorReport(std::string_view data);
  Reply ResetOperator(std::string_view data);
  Reply PrepareTextReport(std::string_view data);
  Reply ReportByNumberBrief(std::string_view data);
  Reply ReportByNumberDetailed(std::string_view data);
  Reply ReportByDateBrief(std::string_view data);
  Reply ReportByDateDetailed(std::string_view data);
  Reply FiscalMemoryByNumber(std::string_view data);
  Reply FiscalMemoryByDate(std::string_view data);
  // The fiscal-memory export (this simulator's own commands 224 to 226).
  Reply ExportPrepare(std::string_view data);
  Reply ExportDocumentInfo(std::string_view data);
  Reply ExportChunk(std::string_view data);
  // Tables.
  Reply ArticleProgramming(std::string_view data);
  Reply DepartmentProgramming(std::string_view data);
  Reply UnitProgramming(std::string_view data);
  std::string ArticleAnswer(int number, const Article& article) const;
  Reply ProgramArticle(std::string_view data);
  Reply ProgramDepartment(std::string_view data);
  // Settings and information.
  Reply Diagnostic(std::string_view data);
  Reply DateTime(std::string_view data);
  Reply ProgrammingText(std::string_view data);
  Reply ReadVatRates(std::string_view data);
  Reply ConfigureVatRates(std::string_view data);
  Reply SystemParameter(std::string_view data);
  Reply ClicheOptions(std::string_view data);
  Reply GraphicalLogo(std::string_view data);

  // Helpers shared by the command families.
  static Reply Refuse(int error);
  static Reply SyntaxError() { return Refuse(kErrSyntax); }
  static Reply NotAllowed() { return Refuse(kErrNotAllowed); }
  void MarkChanged() { state_changed_ = true; }
  void NoteDocumentStarted();
  OpenDocument& StartDocument(bool fiscal);
  void PrintHeader(OpenDocument& document);
  void Finish(OpenDocument& document, const std::string& kind);
  void PrintTotalsBeforePayment(OpenDocument& document);
  void BookClosedReceipt(const OpenDocument& document);
  static std::string PaymentName(int mode);
  void PrintDocument(const std::string& kind, int slip, std::vector<std::string> lines);
  int NextSlip();
  std::int64_t ReceiptTotal() const;
  std::string UnitName(int unit) const;
  std::string GroupLetter(int group) const;
  int GroupIndex(const std::string& letter) const;
  std::vector<std::string> VatLines(const GroupTotals& totals) const;
  std::vector<std::string> ZReportLines(const ZRecord& record, bool detailed) const;
  ZRecord CurrentDayRecord() const;
  Reply TextOrPrintedReport(const std::string& kind, std::vector<std::string> lines);
  void OperatorLines(std::vector<std::string>& lines) const;
  std::vector<const ZRecord*> RecordsByNumber(std::string_view data, bool& ok) const;
  std::vector<const ZRecord*> RecordsByDate(std::string_view data, bool& ok) const;
  Reply PeriodicReport(const std::vector<const ZRecord*>& records, bool ok, bool detailed,
                       const std::string& title);
  Reply FiscalMemorySum(const std::vector<const ZRecord*>& records, bool ok);
  // A Z range that cannot be read answers F (syntax error), one without
  // records E; nothing for a range with records.
  static std::optional<Reply> RangeRefusal(const std::vector<const ZRecord*>& records, bool ok);
  bool FiscalMemoryFull() const;
  int FiscalMemoryCapacity() const;
  int LogoRowsToPrint() const;

  DeviceState state_;
  PaperRoll roll_;
  WallClock wall_clock_;
  DeviceConditions conditions_;
  std::optional<OpenDocument> document_;
  bool text_report_armed_ = false;  // the last command was 153
  bool answer_as_text_ = false;     // set while a report command runs in text mode
  int article_cursor_ = 0;  // the article last handed out by F or N
  std::vector<ExportDocument> export_documents_;  // the period prepared by 224, in RAM
  bool state_changed_ = false;
};

// Splits a data field at commas, keeping empty fields ("a,,b" gives three).
std::vector<std::string> SplitFields(std::string_view data);
// Formats "left ... right" on one printed line of the roll width.
std::string Columns(const std::string& left, const std::string& right);
constexpr int kRollWidth = 42;

}  // namespace devsim
