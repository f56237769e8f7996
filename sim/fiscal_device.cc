/*
 * Dispatches catalogue commands to FiscalDevice's member handlers and holds the helpers they
 * share. Execute finds the handler by number, handles text mode for 153 and the print-blocking
 * conditions, then runs it. StatusFor turns a Reply, the conditions and the state into the six
 * status bytes. A document lives in document_ from StartDocument, which takes a slip number and
 * prints the header, until Finish adds the footer and hands it to the paper roll. MarkChanged
 * flags lasting changes, which TakeStateChanged reads and clears.
 */
#include "fiscal_device.h"

#include <map>

#include "decimal.h"

namespace devsim {
namespace {

// The daily Z becomes overdue 24 hours after the day's first document.
constexpr std::time_t kDay = 24 * 60 * 60;
// Fewer free fiscal-memory records than this sets the nearly-full bit even without the injected
// fault.
constexpr int kNearlyFullRecords = 50;
// Upper bound on the logo rows taken from system parameter 14.
constexpr int kMaxLogoRows = 144;

// For 0 to 99: 7 gives "07" and 12 gives "12".
std::string Pad2(int value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

// When no comma is left, find gives npos and substr takes the rest. So an empty input gives one
// empty field, and a trailing comma gives a trailing empty field.
std::vector<std::string> SplitFields(std::string_view data) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t comma = data.find(',', start);
    fields.emplace_back(data.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

std::string Columns(const std::string& left, const std::string& right) {
  // Column arithmetic counts UTF-8 continuation bytes out so that diacritics line up.
  auto width = [](const std::string& s) {
    int n = 0;
    // Counts every byte that is not of the form 10xxxxxx, so a two-byte letter such as ă counts as
    // one column.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  // For example, a left side of 20 columns and a right side of 10 give 12 spaces, making 42. When
  // the two sides are too wide, one space still separates them and the line runs past the roll
  // width.
  int gap = kRollWidth - width(left) - width(right);
  return left + std::string(gap > 1 ? gap : 1, ' ') + right;
}

FiscalDevice::FiscalDevice(DeviceState state, PaperRoll roll, WallClock wall_clock)
    : state_(std::move(state)), roll_(std::move(roll)), wall_clock_(std::move(wall_clock)) {
  // Without a supplied clock the device reads system time; tests can pass a fixed clock.
  if (!wall_clock_) wall_clock_ = [] { return std::time(nullptr); };
}

FiscalDevice::Handler FiscalDevice::HandlerFor(int command) {
  // Built once on the first call. A number not listed gets null, which Execute answers as an
  // unknown command.
  static const std::map<int, Handler> kHandlers = {
      {48, &FiscalDevice::OpenFiscalReceipt},     {58, &FiscalDevice::Sale},
      {54, &FiscalDevice::FiscalText},            {57, &FiscalDevice::ClientCode},
      {51, &FiscalDevice::Subtotal},              {53, &FiscalDevice::Payment},
      {56, &FiscalDevice::CloseFiscalReceipt},    {130, &FiscalDevice::CancelReceipt},
      {38, &FiscalDevice::OpenNonFiscalReceipt},  {42, &FiscalDevice::NonFiscalText},
      {39, &FiscalDevice::CloseNonFiscalReceipt}, {70, &FiscalDevice::CashInOut},
      {69, &FiscalDevice::DailyReport},           {110, &FiscalDevice::CurrentDayInfo},
      {64, &FiscalDevice::LastFiscalRecord},      {111, &FiscalDevice::ArticleReport},
      {165, &FiscalDevice::DepartmentReport},     {105, &FiscalDevice::OperatorReport},
      {104, &FiscalDevice::ResetOperator},        {153, &FiscalDevice::PrepareTextReport},
      {95, &FiscalDevice::ReportByNumberBrief},   {73, &FiscalDevice::ReportByNumberDetailed},
      {79, &FiscalDevice::ReportByDateBrief},     {94, &FiscalDevice::ReportByDateDetailed},
      {114, &FiscalDevice::FiscalMemoryByNumber}, {146, &FiscalDevice::FiscalMemoryByDate},
      {107, &FiscalDevice::ArticleProgramming},   {131, &FiscalDevice::DepartmentProgramming},
      {196, &FiscalDevice::UnitProgramming},      {90, &FiscalDevice::Diagnostic},
      {62, &FiscalDevice::DateTime},              {149, &FiscalDevice::ProgrammingText},
      {97, &FiscalDevice::ReadVatRates},          {96, &FiscalDevice::ConfigureVatRates},
      {150, &FiscalDevice::SystemParameter},      {43, &FiscalDevice::ClicheOptions},
      {115, &FiscalDevice::GraphicalLogo},         {224, &FiscalDevice::ExportPrepare},
      {225, &FiscalDevice::ExportDocumentInfo},   {226, &FiscalDevice::ExportChunk},
  };
  auto found = kHandlers.find(command);
  return found == kHandlers.end() ? nullptr : found->second;
}

// These are the commands that Execute blocks while paper is out or PC mode is off.
bool FiscalDevice::Prints(int command) {
  switch (command) {
    case 48: case 58: case 54: case 57: case 51: case 53: case 56: case 130:
    case 38: case 42: case 39: case 69: case 111: case 165: case 105: case 104:
      return true;
    default:
      return false;
  }
}

Reply FiscalDevice::Execute(int command, std::string_view data) {
  Handler handler = HandlerFor(command);
  // Text mode, asked for by 153, lasts exactly one command.
  const bool text_mode_asked = text_report_armed_;
  text_report_armed_ = false;
  if (handler == nullptr) {
    Reply reply = Refuse(kErrUnknownCommand);
    reply.invalid_command = true;
    return reply;
  }
  // Without paper or outside PC mode the mechanism refuses to print; the status bytes
  // alone tell the host why, as they do on the real keyboard-operated device.
  if (Prints(command) && (conditions_.paper_out || conditions_.pc_mode_off)) return Reply{};
  // True only while the handler runs, so helpers see text mode for this one command.
  answer_as_text_ = text_mode_asked;
  Reply reply = (this->*handler)(data);
  answer_as_text_ = false;
  // Only a 153 that actually ran arms text mode for the next command.
  text_report_armed_ = command == 153;
  return reply;
}

// Maps the error to one status flag: syntax and value-does-not-fit set the syntax flag, wrong
// password sets its own flag, and every other number counts as not allowed.
Reply FiscalDevice::Refuse(int error) {
  Reply reply;
  reply.error = error;
  switch (error) {
    case kErrSyntax:
    case kErrValueDoesNotFit:
      reply.syntax_error = true;
      break;
    case kErrWrongPassword:
      reply.wrong_password = true;
      break;
    default:
      reply.not_allowed = true;
      break;
  }
  return reply;
}

StatusBytes FiscalDevice::StatusFor(const Reply& reply) const {
  // This can go negative when the capacity override is below the stored records, which still
  // counts as nearly full. For example, an override of 60 with 20 records leaves 40 free, so the
  // bit is set.
  const int free_records = FiscalMemoryCapacity() - static_cast<int>(state_.fiscal_memory.size());
  const bool nearly_full = conditions_.fiscal_memory_nearly_full || free_records < kNearlyFullRecords;
  // Bit 7 is set in every byte.
  StatusBytes s{0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
  s[0] |= (reply.syntax_error ? 0x01 : 0) | (reply.invalid_command ? 0x02 : 0);
  s[1] |= (reply.not_allowed ? 0x02 : 0) | (DailyZOverdue() ? 0x04 : 0) |
          (reply.wrong_password ? 0x40 : 0);
  s[2] |= (conditions_.paper_out ? 0x01 : 0) | (conditions_.paper_near_end ? 0x02 : 0) |
          (FiscalReceiptOpen() ? 0x08 : 0) | (NonFiscalReceiptOpen() ? 0x20 : 0) |
          (conditions_.pc_mode_off ? 0 : 0x40);
  // The mask keeps bits 1 to 6. Error 82 (0x52) makes byte 3 0xD2, and error 12 makes it 0x8C.
  s[3] |= static_cast<std::uint8_t>(reply.error & 0x7E);
  s[4] |= (nearly_full ? 0x08 : 0) | (FiscalMemoryFull() ? 0x10 : 0);
  s[5] |= 0x08 | 0x10 | 0x20;  // fiscalised, VAT set, fiscal number set
  return s;
}

int FiscalDevice::FiscalMemoryCapacity() const {
  // A positive override replaces the stored capacity while the fault lasts.
  return conditions_.fiscal_memory_capacity_override > 0 ? conditions_.fiscal_memory_capacity_override
                                                         : state_.fiscal_memory_capacity;
}

bool FiscalDevice::FiscalMemoryFull() const {
  return static_cast<int>(state_.fiscal_memory.size()) >= FiscalMemoryCapacity();
}

void FiscalDevice::PowerCycle() {
  text_report_armed_ = false;
  // Apart from clearing the text-mode arming, nothing happens when no document is open.
  if (!document_) return;
  OpenDocument lost = std::move(*document_);
  // document_ is reset before printing, so the receipt-open status bits clear at once.
  document_.reset();
  lost.lines.push_back("*** INTRERUPERE ALIMENTARE ***");
  if (lost.fiscal) {
    lost.lines.push_back("BON FISCAL ANULAT");
    ++state_.day.cancelled_receipts;
    MarkChanged();
  }
  // Printed without Finish's footer, under the slip number it already had.
  PrintDocument(lost.fiscal ? "fiscal" : "nonfiscal", lost.slip, std::move(lost.lines));
}

bool FiscalDevice::TakeStateChanged() {
  bool changed = state_changed_;
  state_changed_ = false;
  return changed;
}

bool FiscalDevice::DailyZOverdue() const {
  if (conditions_.z_overdue) return true;
  // opened_at of 0 means no document yet this day. A day opened at 09:00 is overdue from 09:00 the
  // next day.
  return state_.day.opened_at != 0 && Now() - state_.day.opened_at >= kDay;
}

std::time_t FiscalDevice::Now() const {
  // The stored offset shifts device time away from the wall clock without touching it.
  return wall_clock_() + static_cast<std::time_t>(state_.clock_offset_seconds);
}

std::string FiscalDevice::NowText() const {
  std::time_t now = Now();
  std::tm t{};
  // localtime_r uses the process's time zone.
  localtime_r(&now, &t);
  return std::to_string(t.tm_year + 1900) + "-" + Pad2(t.tm_mon + 1) + "-" + Pad2(t.tm_mday) +
         "T" + Pad2(t.tm_hour) + ":" + Pad2(t.tm_min) + ":" + Pad2(t.tm_sec);
}

void FiscalDevice::NoteDocumentStarted() {
  // Only the day's first document sets the opening time that DailyZOverdue measures from.
  if (state_.day.opened_at == 0) {
    state_.day.opened_at = Now();
    MarkChanged();
  }
}

int FiscalDevice::NextSlip() {
  MarkChanged();
  // Pre-increment: last_slip 41 returns and stores 42.
  return ++state_.last_slip;
}

int FiscalDevice::LogoRowsToPrint() const {
  auto found = state_.system_parameters.find(14);
  if (found == state_.system_parameters.end()) return 0;
  // atoi gives 0 for a missing or non-numeric value, and a result of 0 or below means no logo.
  int rows = std::atoi(found->second.c_str());
  return rows > kMaxLogoRows ? kMaxLogoRows : rows;
}

FiscalDevice::OpenDocument& FiscalDevice::StartDocument(bool fiscal) {
  // emplace replaces any document still in document_. The slip is taken before the header, so the
  // logo image gets the document's number.
  document_.emplace();
  document_->fiscal = fiscal;
  document_->slip = NextSlip();
  PrintHeader(*document_);
  return *document_;
}

void FiscalDevice::PrintHeader(OpenDocument& document) {
  if (int rows = LogoRowsToPrint(); rows > 0) {
    document.image = roll_.WriteLogoImage(document.slip, state_.logo_rows, rows);
    document.lines.push_back("[LOGO " + std::to_string(rows) + " randuri: " + document.image + "]");
  }
  for (int line = 40; line <= 44; ++line) {
    auto text = state_.text_lines.find(line);
    if (text != state_.text_lines.end() && !text->second.empty()) {
      document.lines.push_back(text->second);
    }
  }
  document.lines.push_back(std::string(kRollWidth, '-'));
}

void FiscalDevice::Finish(OpenDocument& document, const std::string& kind) {
  document.lines.push_back(std::string(kRollWidth, '-'));
  std::string time = NowText();
  // NowText "2024-03-05T14:07:09" becomes "2024-03-05 14:07:09" here.
  document.lines.push_back(Columns(time.substr(0, 10) + " " + time.substr(11),
                                   "OP " + std::to_string(document.operator_number)));
  document.lines.push_back(Columns("NR. DOC " + std::to_string(document.slip),
                                   "S/N " + state_.serial_number));
  // The lines are moved into the printed record, so document.lines is empty after Finish.
  PrintedDocument printed{kind, document.slip, NowText(), document.image, std::move(document.lines)};
  roll_.Print(printed);
}

void FiscalDevice::PrintDocument(const std::string& kind, int slip, std::vector<std::string> lines) {
  roll_.Print(PrintedDocument{kind, slip, NowText(), "", std::move(lines)});
}

// Gives 0 when no document is open.
std::int64_t FiscalDevice::ReceiptTotal() const {
  std::int64_t total = 0;
  if (document_) {
    for (auto value : document_->totals) total += value;
  }
  return total;
}

std::string FiscalDevice::UnitName(int unit) const {
  auto found = state_.units.find(unit);
  if (found == state_.units.end()) return "";
  // The unit's name is its text up to the first tab, or the whole text without one. An unknown
  // unit gives "".
  return found->second.substr(0, found->second.find('\t'));
}

std::string FiscalDevice::GroupLetter(int group) const {
  // Group 0 prints as a space, 1 as 'A' and 3 as 'C'. GroupIndex reverses this.
  return group == 0 ? " " : std::string(1, static_cast<char>('A' + group - 1));
}

int FiscalDevice::GroupIndex(const std::string& letter) const {
  if (letter.empty() || letter == " ") return 0;
  return letter[0] - 'A' + 1;
}

std::vector<std::string> FiscalDevice::VatLines(const GroupTotals& totals) const {
  std::vector<std::string> lines;
  std::int64_t vat_total = 0;
  // Group 0 never gets a VAT line; group g uses vat_rates[g-1].
  for (int group = 1; group < kGroupCount; ++group) {
    if (totals[group] == 0) continue;
    std::int64_t rate = state_.vat_rates[group - 1];
    // Takes the VAT out of a total that already includes it: total times rate over 10000 plus
    // rate, with rates in hundredths of a percent. For example, 11900 at rate 1900 gives 1900.
    // Rates of 10000 or more give no VAT.
    std::int64_t vat = rate >= 10000 ? 0 : DivideRounded(totals[group] * rate, 10000 + rate);
    vat_total += vat;
    lines.push_back(Columns("TVA " + GroupLetter(group) + " " + FormatScaled(rate, 2) + "%",
                            FormatMoney(vat)));
  }
  // The TOTAL TVA line is printed even when no group has a total.
  lines.push_back(Columns("TOTAL TVA", FormatMoney(vat_total)));
  return lines;
}

}  // namespace devsim
