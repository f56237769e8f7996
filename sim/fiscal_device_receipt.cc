// Fiscal and non-fiscal receipts and the cash drawer.
#include <cctype>

#include "cp1250.h"
#include "decimal.h"
#include "fiscal_device.h"

namespace devsim {
namespace {

// Simulates the receipt side of a fiscal printer: opening a fiscal receipt, selling articles, free
// text, client code, subtotal discounts, payment, closing or cancelling, non-fiscal receipts and
// cash in or out of the drawer. The one open document lives in document_, and each command checks
// it first. A fiscal receipt moves through sales, then payment (once paying is set, sales, client
// code and subtotal are refused), then close. Only CloseFiscalReceipt books totals into state_ via
// BookClosedReceipt, so a cancelled receipt leaves article, department, day and operator totals
// untouched. Amounts are scaled integers: money has two decimals and quantity three.
constexpr size_t kMaxTextBytes = 48;
constexpr std::int64_t kMaxQuantity = 99999999;  // 99999.999
constexpr std::int64_t kMaxPercent = 9999;        // 99.99 %
constexpr int kCashMode = 3;
constexpr int kUnusedMode = 2;

// Parsed form of one sale command, with the defaults used when a part is absent. A quantity of
// 1000 is one unit at three decimals. price stays empty unless "@" is given, and then Sale uses it
// instead of the article's unit price.
struct SaleRequest {
  bool negative = false;
  int article = 0;
  std::int64_t quantity = 1000;
  std::int64_t percent = 0;
  std::optional<std::int64_t> price;
  std::int64_t adjustment = 0;
};

// "[+|-]PLU[*qty][,percent][@price][$adjustment]", each part optional after the number.
std::optional<SaleRequest> ParseSale(std::string_view data) {
  SaleRequest sale;
  if (!data.empty() && (data[0] == '+' || data[0] == '-')) {
    sale.negative = data[0] == '-';
    data.remove_prefix(1);
  }
  // Splits off the text up to the next stop character and leaves data starting at that stop. With
  // no stop left it takes and consumes everything.
  auto take_until = [&data](std::string_view stops) {
    size_t end = data.find_first_of(stops);
    std::string_view part = data.substr(0, end);
    data.remove_prefix(end == std::string_view::npos ? data.size() : end);
    return part;
  };
  std::string_view number = take_until("*,@$");
  // At most six digits, so std::stoi cannot overflow.
  if (number.empty() || number.size() > 6) return std::nullopt;
  for (char c : number) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  sale.article = std::stoi(std::string(number));
  // Each part is recognised only in the order "*", ",", "@", "$", because each part's stop set
  // lists only the later markers. An earlier marker written after a later one becomes part of that
  // later part's text.
  auto part_after = [&](char marker, std::string_view stops) -> std::optional<std::string_view> {
    if (data.empty() || data[0] != marker) return std::nullopt;
    data.remove_prefix(1);
    return take_until(stops);
  };
  if (auto q = part_after('*', ",@$")) {
    auto quantity = ParseScaled(*q, 3);
    if (!quantity) return std::nullopt;
    sale.quantity = *quantity;
  }
  if (auto p = part_after(',', "@$")) {
    // An empty percent, as in "12,@3.00", keeps the percent at 0 and is not an error.
    if (!p->empty()) {
      auto percent = ParseScaled(*p, 2);
      if (!percent) return std::nullopt;
      sale.percent = *percent;
    }
  }
  if (auto p = part_after('@', "$")) {
    sale.price = ParseScaled(*p, 2);
    if (!sale.price) return std::nullopt;
  }
  if (auto a = part_after('$', "")) {
    auto adjustment = ParseScaled(*a, 2);
    if (!adjustment) return std::nullopt;
    sale.adjustment = *adjustment;
  }
  // Any text left over means a malformed or misordered part, and the whole sale is rejected.
  if (!data.empty()) return std::nullopt;
  return sale;
}

// Counts the decimal digits of the absolute value, at least 1. For example, 0 gives 1 and -12345
// gives 5. Sale compares this against the department's max_digits.
int Digits(std::int64_t value) {
  int digits = 1;
  for (value = value < 0 ? -value : value; value >= 10; value /= 10) ++digits;
  return digits;
}

// Accepts an optional "RO" prefix in either case, followed by 2 to 10 digits. "ro123" passes, but
// "RO" alone leaves an empty code and fails.
bool ValidClientCode(std::string_view code) {
  if (code.size() >= 2 && std::toupper(static_cast<unsigned char>(code[0])) == 'R' &&
      std::toupper(static_cast<unsigned char>(code[1])) == 'O') {
    code.remove_prefix(2);
  }
  if (code.size() < 2 || code.size() > 10) return false;
  for (char c : code) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

// mode is 1-based and is not range-checked here, so callers must pass 1..kPaymentModes.
std::string FiscalDevice::PaymentName(int mode) {
  static const char* const kNames[kPaymentModes] = {
      "CARD", "-", "NUMERAR", "TICHETE MASA", "TICHETE VALORICE",
      "VOUCHER", "CREDIT", "PLATA MODERNA", "ALTE METODE"};
  return kNames[mode - 1];
}

Reply FiscalDevice::OpenFiscalReceipt(std::string_view data) {
  // Only one document may be open at a time, fiscal or not.
  if (document_) return NotAllowed();
  if (FiscalMemoryFull()) return Refuse(kErrFiscalMemoryFull);
  if (DailyZOverdue()) return Refuse(kErrDailyZOverdue);
  auto fields = SplitFields(data);
  if (fields.size() < 2 || fields[0].empty()) return SyntaxError();
  auto number = ParseScaled(fields[0], 0);
  // An unparsable or unknown operator number is answered as a wrong password, not as a syntax
  // error.
  auto op = number ? state_.operators.find(static_cast<int>(*number)) : state_.operators.end();
  if (op == state_.operators.end() || op->second.password != fields[1]) {
    return Refuse(kErrWrongPassword);
  }
  NoteDocumentStarted();
  OpenDocument& receipt = StartDocument(true);
  receipt.operator_number = op->first;
  // Fiscal receipt numbers run on within the day. DailyReport resets last_fiscal_receipt to 0
  // after a Z report. Cancelling a receipt does not give its number back.
  receipt.fiscal_number = ++state_.last_fiscal_receipt;
  Reply reply;
  reply.data = std::to_string(receipt.slip) + "," + std::to_string(receipt.fiscal_number);
  // The lines already present were added by StartDocument.
  reply.printed_lines = static_cast<int>(receipt.lines.size());
  return reply;
}

Reply FiscalDevice::Sale(std::string_view data) {
  if (!FiscalReceiptOpen() || document_->paying) return NotAllowed();
  if (DailyZOverdue()) return Refuse(kErrDailyZOverdue);
  auto sale = ParseSale(data);
  if (!sale || sale->quantity <= 0) return SyntaxError();
  auto article = state_.articles.find(sale->article);
  if (article == state_.articles.end()) return Refuse(kErrUnknownItem);
  auto department = state_.departments.find(article->second.department);
  if (department == state_.departments.end()) return Refuse(kErrUnknownItem);
  // A negative sale ("-") negates the price, so the line value becomes a refund.
  std::int64_t price = sale->price.value_or(article->second.unit_price);
  if (sale->negative) price = -price;
  if (price == 0 || Digits(price) > department->second.max_digits ||
      sale->quantity > kMaxQuantity || sale->percent < -kMaxPercent || sale->percent > kMaxPercent) {
    return Refuse(kErrValueDoesNotFit);
  }
  const std::int64_t value = LineValue(price, sale->quantity);
  const std::int64_t adjustment = PercentOf(value, sale->percent) + sale->adjustment;
  const std::int64_t line_total = value + adjustment;
  // A discount larger than the line itself would turn a sale into a refund.
  if (value != 0 && (line_total > 0) != (value > 0) && line_total != 0) {
    return Refuse(kErrValueDoesNotFit);
  }
  const int group = GroupIndex(department->second.group);
  // A refund can take back only what its VAT group already holds on this receipt. With a group
  // total of 5.00, a -8.00 line is refused.
  if (document_->totals[group] + line_total < 0) return Refuse(kErrNegativeTotal);

  OpenDocument& receipt = *document_;
  receipt.totals[group] += line_total;
  ++receipt.sales;
  // Kept per line so that only CloseFiscalReceipt books article and department counters.
  receipt.sale_records.push_back({article->first, department->first, sale->quantity, line_total});
  // The reply counts only the lines this sale appended: name, quantity line and optional
  // adjustment line.
  size_t before = receipt.lines.size();
  std::string unit = UnitName(department->second.unit);
  receipt.lines.push_back(article->second.name);
  receipt.lines.push_back(Columns("  " + FormatScaled(sale->quantity, 3) + (unit.empty() ? "" : " " + unit) +
                                      " x " + FormatMoney(price),
                                  FormatMoney(value) + " " + GroupLetter(group)));
  if (adjustment != 0) {
    receipt.lines.push_back(Columns(adjustment < 0 ? "  REDUCERE" : "  MAJORARE",
                                    FormatMoney(adjustment) + " " + GroupLetter(group)));
  }
  Reply reply;
  reply.printed_lines = static_cast<int>(receipt.lines.size() - before);
  return reply;
}

Reply FiscalDevice::FiscalText(std::string_view data) {
  if (!FiscalReceiptOpen()) return NotAllowed();
  // The limit is on the raw CP1250 bytes. The line is stored converted to UTF-8. The command is
  // also accepted during payment.
  if (data.size() > kMaxTextBytes) return SyntaxError();
  document_->lines.push_back(Cp1250ToUtf8(data));
  Reply reply;
  reply.printed_lines = 1;
  return reply;
}

Reply FiscalDevice::ClientCode(std::string_view data) {
  // Only one client code per receipt, and only before payment starts.
  if (!FiscalReceiptOpen() || document_->paying || !document_->client_code.empty()) {
    return NotAllowed();
  }
  if (!ValidClientCode(data)) return SyntaxError();
  document_->client_code = std::string(data);
  document_->lines.push_back("CIF CLIENT: " + document_->client_code);
  Reply reply;
  reply.printed_lines = 1;
  return reply;
}

Reply FiscalDevice::Subtotal(std::string_view data) {
  if (!FiscalReceiptOpen() || document_->paying || document_->sales == 0) return NotAllowed();
  auto fields = SplitFields(data);
  // The first field holds up to two flag characters of 0/1. A leading '1' prints a SUBTOTAL line
  // when no percent is given.
  const std::string& flags = fields[0];
  if (flags.size() > 2 || flags.find_first_not_of("01") != std::string::npos || fields.size() > 2) {
    return SyntaxError();
  }
  std::int64_t percent = 0;
  if (fields.size() == 2 && !fields[1].empty()) {
    auto parsed = ParseScaled(fields[1], 2);
    if (!parsed || *parsed < -kMaxPercent || *parsed > kMaxPercent) return SyntaxError();
    percent = *parsed;
  }
  OpenDocument& receipt = *document_;
  Reply reply;
  const std::int64_t before = ReceiptTotal();
  // A percent applies at most once per receipt. It prints its own two lines whatever the flags
  // say.
  if (percent != 0) {
    if (receipt.subtotal_applied) return NotAllowed();
    const std::int64_t adjustment = PercentOf(before, percent);
    // The adjustment follows each group's share; rounding leftovers go to the largest group.
    int largest = 0;
    std::int64_t spread = 0;
    // Worked example: group totals {0, 600, 400}, before = 1000 and an adjustment of -100 give
    // shares of 0, -60 and -40, so nothing is left over. With totals {1, 1, 1} and an adjustment
    // of -1, each rounded share is 0, and the -1 lands on group 0, because ties keep the first
    // group.
    for (int g = 0; g < kGroupCount; ++g) {
      if (receipt.totals[g] > receipt.totals[largest]) largest = g;
      // If the total is zero no shares are computed, and the whole adjustment goes to the largest
      // group.
      if (before == 0) continue;
      std::int64_t share = DivideRounded(adjustment * receipt.totals[g], before);
      receipt.totals[g] += share;
      spread += share;
    }
    receipt.totals[largest] += adjustment - spread;
    receipt.subtotal_applied = true;
    receipt.lines.push_back(Columns("SUBTOTAL", FormatMoney(before)));
    receipt.lines.push_back(Columns((percent < 0 ? "REDUCERE " : "MAJORARE ") +
                                        FormatScaled(percent < 0 ? -percent : percent, 2) + "%",
                                    FormatMoney(adjustment)));
    reply.printed_lines = 2;
  } else if (!flags.empty() && flags[0] == '1') {
    receipt.lines.push_back(Columns("SUBTOTAL", FormatMoney(before)));
    reply.printed_lines = 1;
  }
  // The reply is the receipt total followed by each group total, comma-separated.
  reply.data = FormatMoney(ReceiptTotal());
  for (auto total : receipt.totals) reply.data += "," + FormatMoney(total);
  return reply;
}

void FiscalDevice::PrintTotalsBeforePayment(OpenDocument& receipt) {
  // Runs only once per receipt. It sets paying, which closes the sale phase, and prints the
  // separator and TOTAL before the first payment line.
  if (receipt.paying) return;
  receipt.paying = true;
  receipt.lines.push_back(std::string(kRollWidth, '-'));
  receipt.lines.push_back(Columns("TOTAL", FormatMoney(ReceiptTotal())));
}

Reply FiscalDevice::Payment(std::string_view data) {
  if (!FiscalReceiptOpen()) return NotAllowed();
  OpenDocument& receipt = *document_;
  if (receipt.sales == 0) return Refuse(kErrPaymentRefused);
  const std::int64_t total = ReceiptTotal();
  // Once payment has started and covers the total, further payments are refused.
  if (receipt.paying && receipt.paid >= total) return NotAllowed();
  auto fields = SplitFields(data);
  if (fields.size() > 2) return SyntaxError();
  // The first field is "text\tmode" or just "mode". An empty mode means cash.
  std::string first = fields[0];
  size_t tab = first.find('\t');
  std::string text = tab == std::string::npos ? "" : first.substr(0, tab);
  std::string mode_text = tab == std::string::npos ? first : first.substr(tab + 1);
  auto mode = mode_text.empty() ? std::optional<std::int64_t>(kCashMode) : ParseScaled(mode_text, 0);
  if (!mode || *mode < 1 || *mode > kPaymentModes || *mode == kUnusedMode) return SyntaxError();
  const std::int64_t rest = total - receipt.paid;
  std::int64_t amount = rest;
  if (fields.size() == 2 && !fields[1].empty()) {
    auto parsed = ParseScaled(fields[1], 2);
    if (!parsed || *parsed < 0) return SyntaxError();
    // An absent, empty or zero amount pays the whole remainder.
    if (*parsed != 0) amount = *parsed;
  }
  // Only cash can be overpaid: the drawer gives the change.
  if (amount > rest && *mode != kCashMode) return Refuse(kErrPaymentRefused);

  size_t before = receipt.lines.size();
  PrintTotalsBeforePayment(receipt);
  if (!text.empty()) receipt.lines.push_back(Cp1250ToUtf8(text));
  // Cash overpayment is kept in paid and payments. BookClosedReceipt takes the change back out of
  // the cash mode.
  receipt.paid += amount;
  receipt.payments[*mode - 1] += amount;
  receipt.lines.push_back(Columns(PaymentName(static_cast<int>(*mode)), FormatMoney(amount)));
  Reply reply;
  // Example: a total of 25.00 and a cash payment of 30.00 give change of 5.00 and the reply
  // "R,5.00". A partial payment answers "D," with the amount still due.
  if (receipt.paid >= total) {
    std::int64_t change = receipt.paid - total;
    if (change > 0) receipt.lines.push_back(Columns("REST", FormatMoney(change)));
    reply.data = "R," + FormatMoney(change);
  } else {
    reply.data = "D," + FormatMoney(total - receipt.paid);
  }
  reply.printed_lines = static_cast<int>(receipt.lines.size() - before);
  return reply;
}

// Books a closed receipt into state_. CloseFiscalReceipt calls it while the receipt is still
// document_, before the reset. The change is subtracted from the cash payment, so day payments and
// the drawer get net amounts. For example, 30.00 paid in cash on a 25.00 total adds 25.00 to cash.
// Article and department counters come from sale_records, group day totals from the receipt
// totals, and the operator gets one receipt and the total.
void FiscalDevice::BookClosedReceipt(const OpenDocument& receipt) {
  const std::int64_t total = ReceiptTotal();
  const std::int64_t change = receipt.paid - total;
  PaymentTotals net = receipt.payments;
  net[kCashMode - 1] -= change;
  for (const auto& sale : receipt.sale_records) {
    Article& article = state_.articles[sale.article];
    article.sold_quantity += sale.quantity;
    article.sold_amount += sale.amount;
    Department& department = state_.departments[sale.department];
    department.day_quantity += sale.quantity;
    department.day_amount += sale.amount;
    department.period_quantity += sale.quantity;
    department.period_amount += sale.amount;
  }
  for (int g = 0; g < kGroupCount; ++g) state_.day.groups[g] += receipt.totals[g];
  for (int m = 0; m < kPaymentModes; ++m) state_.day.payments[m] += net[m];
  ++state_.day.fiscal_receipts;
  state_.cash += net[kCashMode - 1];
  Operator& op = state_.operators[receipt.operator_number];
  ++op.receipts;
  op.amount += total;
  MarkChanged();
}

Reply FiscalDevice::CloseFiscalReceipt(std::string_view) {
  // A receipt without sales cannot be closed, only cancelled.
  if (!FiscalReceiptOpen() || document_->sales == 0) return NotAllowed();
  OpenDocument& receipt = *document_;
  const std::int64_t total = ReceiptTotal();
  // A partly paid receipt cannot be closed until the remainder is paid.
  if (receipt.paying && receipt.paid < total) return Refuse(kErrPaymentRefused);
  size_t before = receipt.lines.size();
  if (!receipt.paying) {
    // Closing an unpaid receipt takes the whole sum in cash.
    PrintTotalsBeforePayment(receipt);
    receipt.paid = total;
    receipt.payments[kCashMode - 1] = total;
    receipt.lines.push_back(Columns(PaymentName(kCashMode), FormatMoney(total)));
  }
  for (auto& line : VatLines(receipt.totals)) receipt.lines.push_back(std::move(line));
  receipt.lines.push_back(Columns("BON FISCAL NR. " + std::to_string(receipt.fiscal_number),
                                  "Z " + std::to_string(state_.fiscal_memory.size() + 1)));
  BookClosedReceipt(receipt);
  Reply reply;
  reply.data = std::to_string(receipt.slip) + "," + std::to_string(receipt.fiscal_number);
  reply.printed_lines = static_cast<int>(receipt.lines.size() - before) + 3;
  // The document is moved out and document_ reset before Finish, so no document is open
  // afterwards.
  OpenDocument closed = std::move(receipt);
  document_.reset();
  Finish(closed, "fiscal");
  return reply;
}

Reply FiscalDevice::CancelReceipt(std::string_view) {
  // Cancellation is allowed in any phase, including during payment. Only the day's cancelled count
  // changes.
  if (!FiscalReceiptOpen()) return NotAllowed();
  OpenDocument cancelled = std::move(*document_);
  document_.reset();
  cancelled.lines.push_back("BON FISCAL ANULAT");
  ++state_.day.cancelled_receipts;
  MarkChanged();
  Finish(cancelled, "fiscal");
  Reply reply;
  reply.printed_lines = 4;
  return reply;
}

Reply FiscalDevice::OpenNonFiscalReceipt(std::string_view) {
  if (document_) return NotAllowed();
  OpenDocument& document = StartDocument(false);
  document.lines.push_back("BON NEFISCAL");
  Reply reply;
  reply.data = std::to_string(document.slip);
  reply.printed_lines = static_cast<int>(document.lines.size());
  return reply;
}

Reply FiscalDevice::NonFiscalText(std::string_view data) {
  if (!NonFiscalReceiptOpen()) return NotAllowed();
  if (data.size() > kMaxTextBytes) return SyntaxError();
  document_->lines.push_back(Cp1250ToUtf8(data));
  Reply reply;
  reply.printed_lines = 1;
  return reply;
}

// The closing text repeats the heading added when the receipt was opened.
Reply FiscalDevice::CloseNonFiscalReceipt(std::string_view) {
  if (!NonFiscalReceiptOpen()) return NotAllowed();
  OpenDocument closed = std::move(*document_);
  document_.reset();
  closed.lines.push_back("BON NEFISCAL");
  Reply reply;
  reply.data = std::to_string(closed.slip);
  reply.printed_lines = 4;
  Finish(closed, "nonfiscal");
  return reply;
}

// Moves cash into or out of the drawer: a positive amount deposits, a negative one withdraws, and
// zero only queries the figures. Every path answers with a code and the cash, day cash in and day
// cash out. "P" means accepted or queried. "F" means refused, with the unchanged figures.
Reply FiscalDevice::CashInOut(std::string_view data) {
  auto amount = ParseScaled(data, 2);
  auto answer = [this](const char* code) {
    return std::string(code) + "," + FormatMoney(state_.cash) + "," +
           FormatMoney(state_.day.cash_in) + "," + FormatMoney(state_.day.cash_out);
  };
  Reply reply;
  if (!amount) {
    reply = SyntaxError();
  } else if (*amount == 0) {
    reply.data = answer("P");
    return reply;
  } else if (document_) {
    reply = NotAllowed();
  } else if (conditions_.paper_out || conditions_.pc_mode_off) {
    reply = Reply{};
  } else if (*amount < 0 && -*amount > state_.cash) {
    reply = Refuse(kErrNotEnoughCash);
  } else {
    state_.cash += *amount;
    (*amount > 0 ? state_.day.cash_in : state_.day.cash_out) += *amount > 0 ? *amount : -*amount;
    MarkChanged();
    // The slip is a complete document opened and finished within this call, so document_ is empty
    // again afterwards.
    OpenDocument& document = StartDocument(false);
    document.lines.push_back(Columns(*amount > 0 ? "DEPUNERE NUMERAR" : "RETRAGERE NUMERAR",
                                     FormatMoney(*amount > 0 ? *amount : -*amount)));
    document.lines.push_back(Columns("NUMERAR IN SERTAR", FormatMoney(state_.cash)));
    OpenDocument done = std::move(document);
    document_.reset();
    Finish(done, "cash");
    reply.data = answer("P");
    reply.printed_lines = 8;
    return reply;
  }
  reply.data = answer("F");
  return reply;
}

}  // namespace devsim
