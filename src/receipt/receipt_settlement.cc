#include "receipt/receipt_settlement.h"

#include "common/text.h"
#include "device/catalogue.h"

namespace tarvo {

namespace {

// The first outputs of "110,A" are the day's totals by payment method.
constexpr size_t kPaymentMethods = 9;

Amount Sum(const std::vector<Amount>& amounts) {
  Amount sum;
  for (const auto& amount : amounts) sum = sum + amount;
  return sum;
}

// The day's totals moved by this much since the record began; none when the
// two lists cannot be compared.
std::optional<Amount> DayTotalsMoved(const ReceiptRecord& record, const DeviceFacts& facts) {
  if (record.day_payments.empty() || record.day_payments.size() != facts.day_payments.size()) return std::nullopt;
  return Sum(facts.day_payments) - Sum(record.day_payments);
}

Settlement Way(SettleWay way, std::string why) { return {way, std::move(why)}; }

Settlement OpenReceipt(const ReceiptRecord& record) {
  if (record.phase >= RecordPhase::kClosing) {
    return Way(SettleWay::kCloseOnDevice, "bonul era deschis pe casa si platit integral");
  }
  return Way(SettleWay::kCancelAndPrintAgain, "bonul era deschis pe casa, neplatit integral");
}

Settlement IdleDevice(const ReceiptRecord& record, const DeviceFacts& facts) {
  const int documents = facts.last_slip - record.slip_before;
  if (documents == 0) return Way(SettleWay::kPrintAgain, "casa nu a inceput bonul");
  if (documents != 1) {
    return Way(SettleWay::kCannotTell, "casa a emis " + std::to_string(documents) + " documente de la inceputul bonului");
  }
  if (!record.single_receipt) return Way(SettleWay::kCannotTell, "fisierul nu contine un singur bon fiscal");
  if (record.slip && *record.slip != facts.last_slip) {
    return Way(SettleWay::kCannotTell, "ultimul document al casei nu este bonul fisierului");
  }
  if (facts.z_number != record.z_number) return Way(SettleWay::kCannotTell, "s-a emis un raport Z intre timp");
  std::optional<Amount> moved = DayTotalsMoved(record, facts);
  if (!moved) return Way(SettleWay::kCannotTell, "totalurile zilei nu pot fi comparate");
  if (moved->IsZero()) return Way(SettleWay::kPrintAgain, "bonul a fost anulat de casa");
  if (*moved != record.total) {
    return Way(SettleWay::kCannotTell, "totalurile zilei au crescut cu " + moved->TwoDecimals() + " in loc de " +
                                           record.total.TwoDecimals());
  }
  // The numbers for the answer come from the device's own answer to the
  // opening; without them the receipt cannot be named.
  if (!record.fiscal) return Way(SettleWay::kCannotTell, "numarul bonului fiscal nu este cunoscut");
  return Way(SettleWay::kClosedByDevice, "bonul fusese inchis de casa");
}

}  // namespace

bool ReadDayFigures(const ComandaDatecs& day_info, DeviceFacts& facts) {
  const auto& outputs = day_info.outputs.Parameters();
  if (outputs.size() <= kPaymentMethods || !ParseInt32(Trim(day_info.OutputValue("DocNo")), facts.last_slip) ||
      !ParseInt32(Trim(day_info.OutputValue("ZRepNo")), facts.z_number)) {
    return false;
  }
  facts.day_payments.clear();
  for (size_t i = 0; i < kPaymentMethods; ++i) {
    Amount amount;
    if (!Amount::Parse(Trim(outputs[i].value), amount)) return false;
    facts.day_payments.push_back(amount);
  }
  return true;
}

Settlement DecideSettlement(const std::optional<ReceiptRecord>& record, const DeviceFacts& facts) {
  // A driver from before the record left no trace of how far it got.
  if (!record) return Way(SettleWay::kCannotTell, "fisierul nu are starea bonului");
  // Taken but not begun: nothing of the file was sent. A receipt still open
  // on the device is not this file's; the readiness check cancels it.
  if (record->phase == RecordPhase::kClaimed) return Way(SettleWay::kPrintAgain, "nimic din bon nu a ajuns la casa");
  if (record->serial != facts.serial) {
    return Way(SettleWay::kCannotTell, "casa are alta serie (" + facts.serial + ") decat la inceputul bonului (" +
                                           record->serial + ")");
  }
  if (facts.fiscal_receipt_open) return OpenReceipt(*record);
  return IdleDevice(*record, facts);
}

const char* SettleWayName(SettleWay way) {
  switch (way) {
    case SettleWay::kPrintAgain: return "se tipareste din nou";
    case SettleWay::kCancelAndPrintAgain: return "anulat pe casa si se tipareste din nou";
    case SettleWay::kCloseOnDevice: return "inchis pe casa, trecut in BonOK";
    case SettleWay::kClosedByDevice: return "trecut in BonOK cu raspunsul casei";
    case SettleWay::kCannotTell: return "trecut in BonERR";
  }
  return "";
}

}  // namespace tarvo
