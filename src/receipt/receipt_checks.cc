// The checks over a whole receipt before anything of it is printed.
#include <fstream>

#include "common/home.h"
#include "common/text.h"
#include "device/cash_query.h"
#include "device/catalogue.h"
#include "receipt/fprint.h"
#include "receipt/receipt_line.h"
#include "receipt/receipt_run.h"

namespace tarvo {

namespace {

// Subtotal amounts at or above this in magnitude carry an absolute discount or markup. The
// conversion adds the offset (2.00 off reads as −1000002), and ApplySubtotal takes it off again.
const Amount kAbsoluteOffset = Amount::FromWhole(1000000);
// When auto_correct is on, a payment total within this much of the products total is corrected
// rather than rejected.
const Amount kAutoCorrectLimit = Amount::FromTenThousandths(5000);  // 0.50

// The latest payment line seen in a pass. An index of −1 means there was none, or that the line
// was erased.
struct LastPayment {
  int index = -1;
  Amount amount;
  std::string paid_mode;
};

// Per-pass fields; the spread correction (R, B) lives across passes.
struct CheckState {
  // Sum of sale values plus subtotal adjustments; it becomes the receipt total.
  Amount products;
  Amount payments;
  // Set by the first sale. From then on, any command not allowed on an open receipt fails the
  // check.
  bool receipt_open = false;
  // Together with cash_count, decides whether an overpayment is left for the device to give back
  // as change.
  bool all_cash = true;
  int cash_count = 0;
  bool zero_payment_seen = false;
  LastPayment last_payment;
};

enum class PassOutcome { kDone, kRestart, kFailed };

// Walks the lines in passes, converting each with BuildReceiptCommand and keeping running totals.
// It rewrites, appends to or erases lines of the caller's vector in place.
class ReceiptChecker {
 public:
  ReceiptChecker(Tserial* port, std::vector<std::string>& lines, bool auto_correct)
      : port_(port), lines_(lines), auto_correct_(auto_correct) {}

  // At most one restart happens: a restart sets correction_ to a non-zero amount, and
  // ApplySubtotal restarts only while correction_ is zero. Each pass starts from fresh totals but
  // sees the lines as the previous pass left them.
  PrepareResult Run() {
    PassOutcome outcome;
    do {
      state_ = CheckState{};
      outcome = Pass();
    } while (outcome == PassOutcome::kRestart);
    if (outcome == PassOutcome::kFailed) return result_;
    // The share remainder goes onto the last sale line before the payments are compared.
    if (!correction_.IsZero() && !SettleCorrectionRemainder()) return result_;
    CheckPayments();
    result_.total = state_.products;
    return result_;
  }

 private:
  // Records the failing line's text and index, with empty text for an index past the end. It
  // returns false so callers can return its result directly.
  bool Fail(const Status& failure, size_t index) {
    result_ = {false, failure.message(), index < lines_.size() ? lines_[index] : "", static_cast<int>(index), {},
               failure.code()};
    return false;
  }
  bool Fail(const std::string& error, size_t index) { return Fail(Status(StatusCode::kInvalid, error), index); }

  PassOutcome Pass() {
    // i advances only past kept lines, so after an erase the same i names the next line.
    for (size_t i = 0; i < lines_.size();) {
      if (Trim(lines_[i]).empty()) {
        ++i;
        continue;
      }
      Amount first, second;
      Status failure;
      std::optional<ComandaDatecs> command = BuildReceiptCommand(port_, lines_[i], first, second, failure);
      if (!command) {
        Fail(failure, i);
        return PassOutcome::kFailed;
      }
      if (state_.receipt_open && !command->AllowedOnOpenReceipt) {
        Fail("Comanda :" + command->name + " nu este permisa pe un bon deschis", i);
        return PassOutcome::kFailed;
      }
      bool keep = true;
      // These are the device command numbers that the conversion produces: 70 cash in or out, 58
      // sale, 51 subtotal, 53 payment.
      switch (command->code) {
        case 70:
          if (!CheckCashMovement(*command, i)) return PassOutcome::kFailed;
          break;
        case 58:
          AddSale(first, i);
          break;
        case 51: {
          PassOutcome outcome = PassOutcome::kDone;
          keep = ApplySubtotal(first, i, outcome);
          if (outcome != PassOutcome::kDone) return outcome;
          break;
        }
        case 53:
          keep = AddPayment(*command, i);
          break;
        default:
          break;
      }
      if (keep) {
        ++i;
      } else {
        lines_.erase(lines_.begin() + static_cast<long>(i));
      }
    }
    return PassOutcome::kDone;
  }

  bool CheckCashMovement(const ComandaDatecs& command, size_t index) {
    Amount amount;
    if (!Amount::Parse(Trim(command.InputValue("Amount")), amount)) return Fail("Cash IN/OUT amount is invalid", index);
    // Only withdrawals are checked against the cash the device reports. For example, withdrawing
    // 12.50 with 10.00 in the drawer fails.
    if (!amount.IsNegative()) return true;
    Amount cash;
    Status failure;
    if (!QueryCashAmount(port_, cash, failure)) return Fail(failure, index);
    if (amount.Abs() > cash) {
      return Fail("Numerar insuficient in casa ( " + cash.TwoDecimals() + "lei ) dar solicitati ( " +
                      amount.Abs().TwoDecimals() + "lei )",
                  index);
    }
    return true;
  }

  void AddSale(Amount value, size_t index) {
    state_.receipt_open = true;
    state_.products = state_.products + value;
    if (!correction_.IsZero()) {
      // In the spreading pass every sale line gets the correction and base in the form
      // ParseExtraInfo reads. Later conversions of that line then add its share.
      lines_[index] += "\r\n" + std::string(kExtraInfoTag) + correction_.Plain() + "*" + base_.Plain();
    }
  }

  // Computes products × percent ÷ 100, rounded to two decimals. The scale factors cancel the
  // ten-thousandths of both operands. Example: 5.00 and −10 give −0.50.
  Amount PercentOfProducts(Amount percent) const {
    return RoundRatio(static_cast<__int128>(state_.products.ten_thousandths) * percent.ten_thousandths,
                      static_cast<__int128>(Amount::kScale) * Amount::kScale * 100, 2);
  }

  // False when the line is to be deleted; outcome tells a restart.
  bool ApplySubtotal(Amount value, size_t index, PassOutcome& outcome) {
    // With nothing sold yet, or a zero value, the subtotal changes nothing.
    if (state_.products.IsZero() || value.IsZero()) return true;
    Amount percent = value;
    if (value.Abs() >= kAbsoluteOffset) {
      Amount absolute = value.IsNegative() ? value + kAbsoluteOffset : value - kAbsoluteOffset;
      // Expresses the absolute amount as a percentage. 2.00 off 5.00 gives −40, and 40% of 5.00 is
      // exactly −2.00, so the line is rewritten as a percent discount. By contrast, 0.01 off
      // 1000.00 rounds to 0.00%, which misses, so the amount is spread instead.
      percent = RoundRatio(static_cast<__int128>(absolute.ten_thousandths) * 100, state_.products.ten_thousandths, 2);
      if (PercentOfProducts(percent) == absolute) {
        lines_[index] = std::string("T,1,______,_,__;4;;;;;|C,1,______,_,__;") + (percent.IsNegative() ? "1" : "0") +
                        ";" + percent.Plain() + ";;;;";
      } else if (correction_.IsZero()) {
        // The device cannot express this amount as a percentage: spread it
        // over the sale lines instead, in a second pass.
        correction_ = absolute;
        base_ = state_.products;
        outcome = PassOutcome::kRestart;
        return true;
      } else {
        // The sale lines already carry their shares, so the total takes the correction and the
        // subtotal line is erased.
        state_.products = state_.products + correction_;
        return false;
      }
    }
    // Also reached by an exact absolute amount, which by now is expressed as its percent.
    state_.products = state_.products + PercentOfProducts(percent);
    return true;
  }

  bool AddPayment(const ComandaDatecs& command, size_t index) {
    Amount amount = Amount::ParseOrZero(command.InputValue("Amount"));
    std::string mode = Trim(command.InputValue("PaidMode"));
    state_.last_payment = {static_cast<int>(index), amount, mode};
    if (amount.IsZero()) state_.zero_payment_seen = true;
    if (mode == "3" || mode.empty()) {
      ++state_.cash_count;
    } else {
      state_.all_cash = false;
    }
    state_.payments = state_.payments + amount;
    // A zero payment that comes after the payments already match a non-zero total is dropped.
    // Setting the index to −1 stops CheckPayments from rewriting it.
    if (amount.IsZero() && state_.payments == state_.products && !state_.products.IsZero()) {
      state_.last_payment.index = -1;  // the receipt is already paid: the line goes
      return false;
    }
    return true;
  }

  // The shares the sale lines actually took may miss the correction by a
  // rounding; the last sale line carries the remainder.
  bool SettleCorrectionRemainder() {
    // Reconverts each sale line, whose second amount is its share. If the shares sum to 0.99
    // against a correction of 1.00, "*0.01" is appended to the last sale line, completing its
    // ExtraInfo as a*b*c.
    Amount applied;
    int last_sale = -1;
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (FPrintLineKind(lines_[i]) != 'S') continue;
      Amount first, second;
      Status failure;
      std::optional<ComandaDatecs> command = BuildReceiptCommand(port_, lines_[i], first, second, failure);
      if (!command) return Fail(failure, i);
      if (command->code != 58) continue;
      applied = applied + second;
      last_sale = static_cast<int>(i);
    }
    if (applied != correction_ && last_sale >= 0) lines_[last_sale] += "*" + (correction_ - applied).Plain();
    return true;
  }

  void CheckPayments() {
    const CheckState& s = state_;
    // With no payment amount at all, the last payment line, if it named a mode, is rewritten to
    // pay the whole total in that mode.
    if (s.payments.IsZero()) {
      if (s.last_payment.index >= 0 && !s.last_payment.paid_mode.empty()) {
        lines_[s.last_payment.index] = "53,\t" + s.last_payment.paid_mode + "\b" + s.products.TwoDecimals();
      }
      return;
    }
    if (s.payments == s.products) return;
    if (s.payments > s.products && s.all_cash && s.cash_count == 1) return;  // the device gives change
    if (s.payments < s.products && s.zero_payment_seen) return;              // the device takes the rest
    Amount difference = s.payments - s.products;
    // Example: a total of 10.00 and payments of 10.30 give a difference of 0.30, so the last
    // payment drops by 0.30. A difference beyond 0.50 fails the check.
    if (auto_correct_ && difference.Abs() <= kAutoCorrectLimit && s.last_payment.index >= 0) {
      lines_[s.last_payment.index] =
          "53,\t" + s.last_payment.paid_mode + "\b" + (s.last_payment.amount - difference).TwoDecimals();
      return;
    }
    // The failure points at the last line and carries no line text.
    result_ = {false, "Suma Produselor este: " + s.products.Plain() + " dar suma de plata: " + s.payments.Plain(), "",
               static_cast<int>(lines_.size()) - 1, {}, StatusCode::kInvalid};
  }

  Tserial* port_;
  std::vector<std::string>& lines_;
  bool auto_correct_;
  CheckState state_;
  Amount correction_;  // R
  Amount base_;        // B
  PrepareResult result_;
};

// A diagnostic copy of the lines as they will be printed.
void WriteConvertedCopy(const std::vector<std::string>& lines) {
  // The file is truncated on each successful run and written in binary, so every line ends with
  // exactly CRLF.
  std::ofstream out(ProgramHome() / "convertit.txt", std::ios::binary | std::ios::trunc);
  for (const auto& line : lines) out << line << "\r\n";
}

}  // namespace

PrepareResult PrepareReceipt(Tserial* port, std::vector<std::string>& lines, bool auto_correct) {
  // The checks change the lines in place whether or not they succeed, but the copy is written only
  // on success.
  PrepareResult result = ReceiptChecker(port, lines, auto_correct).Run();
  if (result.ok) WriteConvertedCopy(lines);
  return result;
}

}  // namespace tarvo
