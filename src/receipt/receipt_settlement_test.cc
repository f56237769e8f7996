// How a receipt cut off mid-print is settled, for every point of the run a
// crash can hit and the device states each can leave behind.
#include "receipt/receipt_settlement.h"

#include <gtest/gtest.h>

#include "device/catalogue.h"

namespace tarvo {
namespace {

// Drives the settlement decision for a receipt cut off at each phase. Record builds the receipt's
// journal at a phase, and Idle or Open build the device facts a crash could leave. The first test
// checks that DecideSettlement picks the expected way and always gives a reason. The second fills
// the day-info command's outputs and checks that ReadDayFigures reads them and rejects a blank
// value. Every helper shares one day: serial DY448120, slip 40, Z 3, 20.00 in payment slot 0 and
// 100.00 in slot 2. Lei multiplies by 100, so Lei(1250) is 12.50.
Amount Lei(int64_t bani) { return Amount::FromTenThousandths(bani * 100); }

// Before the receipt: document 40, Z 3, 100.00 cash and 20.00 card today;
// the receipt is worth 12.50.
ReceiptRecord Record(RecordPhase phase) {
  ReceiptRecord record;
  record.phase = phase;
  // A claimed record keeps only its phase, with no serial, slip or totals to compare with the
  // device.
  if (phase == RecordPhase::kClaimed) return record;
  record.serial = "DY448120";
  record.slip_before = 40;
  record.z_number = 3;
  record.day_payments = {Lei(2000), Amount{}, Lei(10000), Amount{}, Amount{}, Amount{}, Amount{}, Amount{}, Amount{}};
  record.total = Lei(1250);
  record.single_receipt = true;
  // This relies on the phase order: opened and every later phase carry slip 41, one past
  // slip_before, and fiscal 9.
  if (phase >= RecordPhase::kOpened) {
    record.slip = 41;
    record.fiscal = 9;
  }
  return record;
}

DeviceFacts Idle(int last_slip, Amount more_cash = {}, int z = 3) {
  DeviceFacts facts;
  facts.serial = "DY448120";
  facts.last_slip = last_slip;
  facts.z_number = z;
  facts.day_payments = Record(RecordPhase::kBegin).day_payments;
  // more_cash goes into slot 2, the record's 100.00, so Idle(41, Lei(1250)) is the device after
  // this 12.50 receipt closed.
  facts.day_payments[2] = facts.day_payments[2] + more_cash;
  return facts;
}

// Only the serial and the open flag are set; slip, Z and totals stay default.
DeviceFacts Open() {
  DeviceFacts facts;
  facts.serial = "DY448120";
  facts.fiscal_receipt_open = true;
  return facts;
}

TEST(ReceiptSettlement, EachInterruptionPointEndsTheOneWayTheDeviceAllows) {
  struct Case {
    const char* name;
    std::optional<ReceiptRecord> record;
    DeviceFacts facts;
    SettleWay way;
  };
  ReceiptRecord other = Record(RecordPhase::kBegin);
  // Without single_receipt, a slip past 40 cannot be tied to this receipt, while slip 40 still
  // means nothing printed.
  other.single_receipt = false;
  // Still at the begin phase, so it has no slip or fiscal of its own; the device being at 41 with
  // the 12.50 added still cannot be matched.
  ReceiptRecord begun_then_opened = Record(RecordPhase::kBegin);
  // Only the serial differs from every Idle device, which alone gives kCannotTell.
  ReceiptRecord replaced = Record(RecordPhase::kClosing);
  replaced.serial = "DY000001";
  const Case cases[] = {
      {"left by an older driver", std::nullopt, Idle(40), SettleWay::kCannotTell},
      {"taken, nothing sent", Record(RecordPhase::kClaimed), Open(), SettleWay::kPrintAgain},
      {"begun, nothing reached the device", Record(RecordPhase::kBegin), Idle(40), SettleWay::kPrintAgain},
      {"begun, opening answered but not recorded", begun_then_opened, Open(), SettleWay::kCancelAndPrintAgain},
      {"begun, opened then lost in a power cut", begun_then_opened, Idle(41), SettleWay::kPrintAgain},
      {"opened, open on the device", Record(RecordPhase::kOpened), Open(), SettleWay::kCancelAndPrintAgain},
      {"paying, open on the device", Record(RecordPhase::kPaying), Open(), SettleWay::kCancelAndPrintAgain},
      {"closing, open on the device", Record(RecordPhase::kClosing), Open(), SettleWay::kCloseOnDevice},
      {"opened, cancelled by a power cut", Record(RecordPhase::kOpened), Idle(41), SettleWay::kPrintAgain},
      {"paying, cancelled by a power cut", Record(RecordPhase::kPaying), Idle(41), SettleWay::kPrintAgain},
      {"closing, closed by the device", Record(RecordPhase::kClosing), Idle(41, Lei(1250)), SettleWay::kClosedByDevice},
      {"closed, the move cut off", Record(RecordPhase::kClosed), Idle(41, Lei(1250)), SettleWay::kClosedByDevice},
      {"another device", replaced, Idle(41, Lei(1250)), SettleWay::kCannotTell},
      {"a receipt more since", Record(RecordPhase::kClosing), Idle(42, Lei(2500)), SettleWay::kCannotTell},
      {"a Z since", Record(RecordPhase::kClosing), Idle(41, Lei(1250), 4), SettleWay::kCannotTell},
      {"the totals moved by another sum", Record(RecordPhase::kClosing), Idle(41, Lei(1000)), SettleWay::kCannotTell},
      {"not one receipt, something printed", other, Idle(41), SettleWay::kCannotTell},
      {"not one receipt, nothing printed", other, Idle(40), SettleWay::kPrintAgain},
      {"closed without its numbers", begun_then_opened, Idle(41, Lei(1250)), SettleWay::kCannotTell},
  };
  for (const auto& c : cases) {
    Settlement settlement = DecideSettlement(c.record, c.facts);
    // The reason is streamed so that a wrong way shows why it was chosen.
    EXPECT_EQ(settlement.way, c.way) << c.name << ": " << settlement.why;
    EXPECT_FALSE(settlement.why.empty()) << c.name;
  }
}

TEST(ReceiptSettlement, TheDayFiguresComeFromTheDayInfoAnswer) {
  BuildCatalogue();
  std::string error;
  ASSERT_NE(CommandWithCommandCode(110, error), nullptr) << error;
  // The outputs are set on the local day_info, not through the catalogue's pointer.
  ComandaDatecs day_info = *CommandWithCommandCode(110, error);
  ComandaDatecs* day = &day_info;
  // Slots 0 to 8 are the payments, ordered as day_payments; the test reads slot 9 as Z 4 and slot
  // 10 as last slip 40.
  const char* values[] = {"20.00", "0.00", "100.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "4", "40", "0"};
  ASSERT_EQ(day->outputs.Size(), std::size(values));
  for (size_t i = 0; i < std::size(values); ++i) day->outputs.Parameters()[i].value = values[i];
  DeviceFacts facts;
  ASSERT_TRUE(ReadDayFigures(*day, facts));
  EXPECT_EQ(facts.last_slip, 40);
  EXPECT_EQ(facts.z_number, 4);
  EXPECT_EQ(facts.day_payments, Record(RecordPhase::kBegin).day_payments);

  // One blank payment is enough to make the whole read fail.
  day->outputs.Parameters()[2].value = "";
  EXPECT_FALSE(ReadDayFigures(*day, facts));
}

}  // namespace
}  // namespace tarvo
