// Settling a receipt file left in BonWORK by a run that was cut off (the
// driver killed, the till's power cut, the device power-cycled or
// unplugged mid-receipt): what the device's answers say happened to its
// receipt, compared with the file's record (receipt_record.h), decides where
// the file goes, so that the receipt ends printed exactly once.
//
//   device has a receipt open   record before "closing": cancel it, print the
//                               file again; at "closing" (every line taken,
//                               so paid in full): close it, BonOK
//   device idle, no document    the file's receipt never reached the paper:
//   since the record began      print it again
//   one document since, the     the device closed it: BonOK, the answer made
//   day totals moved by the     from the device's answers
//   receipt's total, same Z
//   one document since, the     it was cancelled (a power cut): print again
//   day totals unchanged
//   anything else               the answers cannot tell (another device, a Z,
//                               more documents, totals that do not match):
//                               BonERR with the sentence asking the operator
//                               to check the last receipt
//
// Pure decision; the scan loop reads the facts and carries it out.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/amount.h"
#include "receipt/receipt_record.h"

namespace tarvo {

struct ComandaDatecs;

// What the device said when asked after the interruption.
struct DeviceFacts {
  std::string serial;
  bool fiscal_receipt_open = false;
  // The day's figures ("110,A"); read only when no receipt is open.
  int last_slip = 0;
  int z_number = 0;
  std::vector<Amount> day_payments;
};

enum class SettleWay {
  kPrintAgain,
  kCancelAndPrintAgain,
  kCloseOnDevice,
  kClosedByDevice,
  kCannotTell,
};

struct Settlement {
  SettleWay way = SettleWay::kCannotTell;
  std::string why;  // for the journal
};

// The day's figures from the answer of "110,A" (last document number, Z
// number, totals by payment method); false when they cannot be read.
bool ReadDayFigures(const ComandaDatecs& day_info, DeviceFacts& facts);

Settlement DecideSettlement(const std::optional<ReceiptRecord>& record, const DeviceFacts& facts);

// The journal's words for a way ("inchis de casa", ...).
const char* SettleWayName(SettleWay way);

}  // namespace tarvo
