// Daily X/Z reports, the other printed reports, periodic reports of the fiscal memory
// (printed, or sent line by line in text mode) and the fiscal memory sums.
#include "cp1250.h"
#include "decimal.h"
#include "fiscal_device.h"

namespace devsim {
namespace {

// Produces the daily X and Z reports, the article, department and operator reports, and reports
// over the fiscal memory. A Z report snapshots the day into a ZRecord, appends it to
// state_.fiscal_memory and resets the day's counters. Periodic reports pick fiscal memory records
// by an inclusive range of Z numbers or dates, render each with ZReportLines and add per-group
// sums. In text mode they are returned as numbered wire lines instead of printed. The fiscal
// memory sum commands return only the per-group totals over the same selections.
std::string ZDate(const std::string& time) {
  // yyyy-mm-ddTHH:MM:SS -> dd-mm-yyyy
  return time.size() < 10 ? time : time.substr(8, 2) + "-" + time.substr(5, 2) + "-" + time.substr(0, 4);
}

// "ddMMyy" -> "20yy-MM-dd", or "" when it is not a date text.
std::string IsoFromShortDate(const std::string& text) {
  if (text.size() != 6 || text.find_first_not_of("0123456789") != std::string::npos) return "";
  return "20" + text.substr(4, 2) + "-" + text.substr(2, 2) + "-" + text.substr(0, 2);
}

// At most six digits, so std::stoi cannot overflow.
std::optional<int> WholeNumber(const std::string& text) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(text);
}

// One line of a report sent in text mode: the kSub byte, the 1-based line number, a tab, "N " and
// the text converted back to CP1250.
std::string TextModeLine(int number, const std::string& utf8_text) {
  return std::string(1, wire::kSub) + std::to_string(number) + "\tN " + Utf8ToCp1250(utf8_text);
}

}  // namespace

// The record's number is the next Z number, and its totals are a copy of the current day, so it
// can be shown (X) or stored (Z).
ZRecord FiscalDevice::CurrentDayRecord() const {
  ZRecord record;
  record.number = static_cast<int>(state_.fiscal_memory.size()) + 1;
  record.time = NowText();
  record.totals = state_.day.groups;
  record.vat_rates = state_.vat_rates;
  record.fiscal_receipts = state_.day.fiscal_receipts;
  record.cash_in = state_.day.cash_in;
  record.cash_out = state_.day.cash_out;
  record.payments = state_.day.payments;
  return record;
}

std::vector<std::string> FiscalDevice::ZReportLines(const ZRecord& record, bool detailed) const {
  std::vector<std::string> lines;
  std::int64_t total = 0;
  for (auto value : record.totals) total += value;
  lines.push_back(Columns("Z " + std::to_string(record.number), ZDate(record.time)));
  // The brief form is only the header line and the grand total, as used by summary periodic
  // reports.
  if (!detailed) {
    lines.push_back(Columns("  TOTAL", FormatMoney(total)));
    return lines;
  }
  for (int g = 0; g < kGroupCount; ++g) {
    // Group 0 is always labelled exempt. Groups 1 onward take their rate from vat_rates[g - 1] as
    // stored in the record.
    std::string rate = g == 0 ? "SCUTIT" : FormatScaled(record.vat_rates[g - 1], 2) + "%";
    lines.push_back(Columns("  TOTAL " + GroupLetter(g) + " " + rate, FormatMoney(record.totals[g])));
  }
  lines.push_back(Columns("  TOTAL", FormatMoney(total)));
  lines.push_back(Columns("  BONURI FISCALE", std::to_string(record.fiscal_receipts)));
  // Only payment modes actually used that day are listed.
  for (int m = 1; m <= kPaymentModes; ++m) {
    if (record.payments[m - 1] != 0) {
      lines.push_back(Columns("  " + PaymentName(m), FormatMoney(record.payments[m - 1])));
    }
  }
  lines.push_back(Columns("  INTRARI NUMERAR", FormatMoney(record.cash_in)));
  lines.push_back(Columns("  IESIRI NUMERAR", FormatMoney(record.cash_out)));
  return lines;
}

Reply FiscalDevice::DailyReport(std::string_view data) {
  // The first character selects the report: '0' or '1' is a Z report, '2' or '3' is an X report.
  // An optional second character must be 'N' or 'A'.
  if (data.empty() || data.size() > 2 || std::string_view("0123").find(data[0]) == std::string_view::npos ||
      (data.size() == 2 && data[1] != 'N' && data[1] != 'A')) {
    return SyntaxError();
  }
  if (document_) return NotAllowed();
  const bool z_report = data[0] == '0' || data[0] == '1';
  if (z_report && FiscalMemoryFull()) return Refuse(kErrFiscalMemoryFull);
  // The record and all printed lines are built before the day is reset, so the Z report shows the
  // day's figures.
  ZRecord record = CurrentDayRecord();
  std::vector<std::string> lines{z_report ? "RAPORT Z" : "RAPORT X", "RAPORT FISCAL DE INCHIDERE ZILNICA"};
  if (!z_report) lines[1] = "RAPORT DE CITIRE";
  for (auto& line : ZReportLines(record, true)) lines.push_back(std::move(line));
  for (auto& line : VatLines(record.totals)) lines.push_back(std::move(line));
  lines.push_back(Columns("NUMERAR IN SERTAR", FormatMoney(state_.cash)));
  Reply reply;
  reply.data = std::to_string(record.number);
  for (auto total : record.totals) reply.data += "," + FormatMoney(total);
  reply.printed_lines = static_cast<int>(lines.size());
  // Only a Z report changes state. It stores the record, clears the day totals, restarts fiscal
  // receipt numbering and clears department day counters. Period counters are left as they are.
  if (z_report) {
    state_.fiscal_memory.push_back(record);
    state_.day = DayTotals{};
    state_.last_fiscal_receipt = 0;
    for (auto& [number, department] : state_.departments) {
      department.day_quantity = 0;
      department.day_amount = 0;
    }
    conditions_.z_overdue = false;
  }
  PrintDocument("report", NextSlip(), std::move(lines));
  return reply;
}

Reply FiscalDevice::CurrentDayInfo(std::string_view) {
  if (document_) return NotAllowed();
  Reply reply;
  // Each payment total is followed by a comma, then come the next Z number, the last slip number
  // and a trailing "0".
  for (auto amount : state_.day.payments) reply.data += FormatMoney(amount) + ",";
  reply.data += std::to_string(state_.fiscal_memory.size() + 1) + "," +
                std::to_string(state_.last_slip) + ",0";
  return reply;
}

Reply FiscalDevice::LastFiscalRecord(std::string_view) {
  Reply reply;
  if (state_.fiscal_memory.empty()) {
    reply.data = "0,0.00,0.00,0.00,0.00,0.00,";
    return reply;
  }
  const ZRecord& last = state_.fiscal_memory.back();
  reply.data = std::to_string(last.number);
  for (auto total : last.totals) reply.data += "," + FormatMoney(total);
  std::string date = ZDate(last.time);
  // From "dd-mm-yyyy", this keeps "dd-mm-" and the two year digits.
  reply.data += "," + date.substr(0, 6) + date.substr(8, 2);  // dd-mm-yy
  return reply;
}

Reply FiscalDevice::ArticleReport(std::string_view data) {
  if (data != "0" && data != "Z") return SyntaxError();
  if (document_) return NotAllowed();
  const bool reset = data == "Z";
  std::vector<std::string> lines{reset ? "RAPORT Z ARTICOLE" : "RAPORT X ARTICOLE"};
  for (auto& [number, article] : state_.articles) {
    // Articles with nothing sold are left out of the report, and a Z report leaves them as they
    // are.
    if (article.sold_quantity == 0 && article.sold_amount == 0) continue;
    lines.push_back(std::to_string(number) + " " + article.name);
    lines.push_back(Columns("  " + FormatScaled(article.sold_quantity, 3), FormatMoney(article.sold_amount)));
    if (reset) {
      article.sold_quantity = 0;
      article.sold_amount = 0;
    }
  }
  if (reset) MarkChanged();
  Reply reply;
  reply.data = "P";
  reply.printed_lines = static_cast<int>(lines.size());
  PrintDocument("report", NextSlip(), std::move(lines));
  return reply;
}

Reply FiscalDevice::DepartmentReport(std::string_view data) {
  if (data != "0" && data != "Z") return SyntaxError();
  if (document_) return NotAllowed();
  const bool reset = data == "Z";
  std::vector<std::string> lines{reset ? "RAPORT Z DEPARTAMENTE" : "RAPORT X DEPARTAMENTE"};
  for (auto& [number, department] : state_.departments) {
    // Prints the day amount. A Z version resets only the period counters, not the day counters.
    lines.push_back(Columns(std::to_string(number) + " " + department.name + " " + GroupLetter(GroupIndex(department.group)),
                            FormatMoney(department.day_amount)));
    if (reset) {
      department.period_quantity = 0;
      department.period_amount = 0;
    }
  }
  if (reset) MarkChanged();
  Reply reply;
  reply.printed_lines = static_cast<int>(lines.size());
  PrintDocument("report", NextSlip(), std::move(lines));
  return reply;
}

void FiscalDevice::OperatorLines(std::vector<std::string>& lines) const {
  for (const auto& [number, op] : state_.operators) {
    lines.push_back(Columns(std::to_string(number) + " " + op.name,
                            std::to_string(op.receipts) + " / " + FormatMoney(op.amount)));
  }
}

Reply FiscalDevice::OperatorReport(std::string_view) {
  if (document_) return NotAllowed();
  std::vector<std::string> lines{"RAPORT OPERATORI"};
  OperatorLines(lines);
  Reply reply;
  reply.printed_lines = static_cast<int>(lines.size());
  PrintDocument("report", NextSlip(), std::move(lines));
  return reply;
}

Reply FiscalDevice::ResetOperator(std::string_view data) {
  if (document_) return NotAllowed();
  auto fields = SplitFields(data);
  if (fields.size() > 2) return SyntaxError();
  // An empty operator field just prints the operator report, with no password and no reset.
  if (fields[0].empty()) return OperatorReport(data);
  auto number = WholeNumber(fields[0]);
  // Operator 0 means all operators. Any other number must exist.
  if (!number || (*number != 0 && !state_.operators.count(*number))) return SyntaxError();
  if (fields.size() < 2 || fields[1] != state_.service_password) return Refuse(kErrWrongPassword);
  std::vector<std::string> lines{"RAPORT Z OPERATORI"};
  // Lines are built before the reset, so the report shows the totals being cleared.
  OperatorLines(lines);
  for (auto& [n, op] : state_.operators) {
    if (*number == 0 || n == *number) {
      op.receipts = 0;
      op.amount = 0;
    }
  }
  MarkChanged();
  Reply reply;
  reply.printed_lines = static_cast<int>(lines.size());
  PrintDocument("report", NextSlip(), std::move(lines));
  return reply;
}

Reply FiscalDevice::PrepareTextReport(std::string_view) { return Reply{}; }

// Expects "first[,…],last": the first and last of up to three fields, as an inclusive Z number
// range. A single field sets ok to false. The pointers point into state_.fiscal_memory and are
// valid only until it changes.
std::vector<const ZRecord*> FiscalDevice::RecordsByNumber(std::string_view data, bool& ok) const {
  auto fields = SplitFields(data);
  std::vector<const ZRecord*> records;
  auto first = WholeNumber(fields[0]);
  auto last = fields.size() > 1 ? WholeNumber(fields.back()) : std::nullopt;
  ok = first && last && fields.size() <= 3;
  if (!ok) return records;
  for (const auto& record : state_.fiscal_memory) {
    if (record.number >= *first && record.number <= *last) records.push_back(&record);
  }
  return records;
}

std::vector<const ZRecord*> FiscalDevice::RecordsByDate(std::string_view data, bool& ok) const {
  auto fields = SplitFields(data);
  std::vector<const ZRecord*> records;
  std::string first = IsoFromShortDate(fields[0]);
  std::string last = fields.size() > 1 ? IsoFromShortDate(fields.back()) : "";
  ok = !first.empty() && !last.empty() && fields.size() <= 3;
  if (!ok) return records;
  for (const auto& record : state_.fiscal_memory) {
    // The first ten characters of the stored time are the "yyyy-MM-dd" day, which is compared
    // against the bounds from IsoFromShortDate.
    std::string day = record.time.substr(0, 10);
    if (day >= first && day <= last) records.push_back(&record);
  }
  return records;
}

Reply FiscalDevice::TextOrPrintedReport(const std::string& kind, std::vector<std::string> lines) {
  Reply reply;
  // Text mode skips the paper, PC-mode and open-document checks. It ends the lines with a kSub
  // "\tE" terminator.
  if (answer_as_text_) {
    int number = 0;
    for (const auto& line : lines) reply.text_lines.push_back(TextModeLine(++number, line));
    reply.text_lines.push_back(std::string(1, wire::kSub) + "\tE");
    return reply;
  }
  // With paper out or PC mode off, the reply is empty: nothing printed and no error.
  if (conditions_.paper_out || conditions_.pc_mode_off) return reply;
  if (document_) return NotAllowed();
  reply.printed_lines = static_cast<int>(lines.size());
  PrintDocument(kind, NextSlip(), std::move(lines));
  return reply;
}

Reply FiscalDevice::PeriodicReport(const std::vector<const ZRecord*>& records, bool ok, bool detailed,
                                   const std::string& title) {
  if (!ok) return SyntaxError();
  std::vector<std::string> lines{title, detailed ? "RAPORT DETALIAT" : "RAPORT SUMAR"};
  GroupTotals sums{};
  for (const ZRecord* record : records) {
    for (auto& line : ZReportLines(*record, detailed)) lines.push_back(std::move(line));
    for (int g = 0; g < kGroupCount; ++g) sums[g] += record->totals[g];
  }
  if (records.empty()) {
    lines.push_back("NU EXISTA RAPOARTE Z IN INTERVAL");
  } else {
    lines.push_back(std::string(kRollWidth, '-'));
    for (int g = 0; g < kGroupCount; ++g) {
      lines.push_back(Columns("TOTAL " + GroupLetter(g), FormatMoney(sums[g])));
    }
  }
  return TextOrPrintedReport("report", std::move(lines));
}

Reply FiscalDevice::ReportByNumberBrief(std::string_view data) {
  bool ok = false;
  auto records = RecordsByNumber(data, ok);
  return PeriodicReport(records, ok, false, "RAPORT MF DUPA NR. Z " + std::string(data));
}

Reply FiscalDevice::ReportByNumberDetailed(std::string_view data) {
  bool ok = false;
  auto records = RecordsByNumber(data, ok);
  return PeriodicReport(records, ok, true, "RAPORT MF DUPA NR. Z " + std::string(data));
}

Reply FiscalDevice::ReportByDateBrief(std::string_view data) {
  bool ok = false;
  auto records = RecordsByDate(data, ok);
  return PeriodicReport(records, ok, false, "RAPORT MF DUPA DATA " + std::string(data));
}

Reply FiscalDevice::ReportByDateDetailed(std::string_view data) {
  bool ok = false;
  auto records = RecordsByDate(data, ok);
  return PeriodicReport(records, ok, true, "RAPORT MF DUPA DATA " + std::string(data));
}

// Returns a ready reply when the selection cannot be summed: a syntax error with "F" for bad
// input, or "E" for an empty range. An empty result means go on.
std::optional<Reply> FiscalDevice::RangeRefusal(const std::vector<const ZRecord*>& records, bool ok) {
  if (!ok) {
    Reply reply = SyntaxError();
    reply.data = "F";
    return reply;
  }
  if (records.empty()) {
    Reply reply;
    reply.data = "E";
    return reply;
  }
  return std::nullopt;
}

Reply FiscalDevice::FiscalMemorySum(const std::vector<const ZRecord*>& records, bool ok) {
  if (auto refusal = RangeRefusal(records, ok)) return *refusal;
  Reply reply;
  GroupTotals sums{};
  for (const ZRecord* record : records) {
    for (int g = 0; g < kGroupCount; ++g) sums[g] += record->totals[g];
  }
  // The reply is "P" followed by one summed total per group.
  reply.data = "P";
  for (auto sum : sums) reply.data += "," + FormatMoney(sum);
  return reply;
}

Reply FiscalDevice::FiscalMemoryByNumber(std::string_view data) {
  bool ok = false;
  auto records = RecordsByNumber(data, ok);
  return FiscalMemorySum(records, ok);
}

Reply FiscalDevice::FiscalMemoryByDate(std::string_view data) {
  bool ok = false;
  auto records = RecordsByDate(data, ok);
  return FiscalMemorySum(records, ok);
}

}  // namespace devsim
