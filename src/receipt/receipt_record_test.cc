// The work file's record: what a crash at any moment leaves readable, and
// that the file's other readers never take it for part of the receipt.
#include "receipt/receipt_record.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "receipt/answer_file.h"
#include "receipt/receipt_file.h"

namespace tarvo {
namespace {

// Two receipt lines, the second with no line end, so the first append must add one and tag its
// line with sep=1.
const std::string kReceipt = "S,1,______,_,__;Paine;2.50;1;1;0;1;0;0;BUC\r\nT,1,______,_,__;0;2.50;;;;";

// A begin-phase record (the default phase) with each field a begin line writes; the tests compare
// what reads back against it.
ReceiptRecord Begun() {
  ReceiptRecord record;
  record.serial = "DY448120";
  record.slip_before = 41;
  record.z_number = 3;
  record.day_payments = {Amount::FromWhole(5), Amount{}, Amount::FromTenThousandths(125000)};
  record.total = Amount::FromTenThousandths(25000);
  record.single_receipt = true;
  return record;
}

TEST(ReceiptRecord, EachStepAppendsALineAndTheMergedRecordKeepsWhatEachSaid) {
  TempDir dir;
  dir.Write("x.bon", kReceipt);  // no line end after the last line
  const auto file = dir.path() / "x.bon";
  ReceiptRecord record;
  record.phase = RecordPhase::kClaimed;
  std::string error;
  ASSERT_TRUE(AppendRecord(file, record, error)) << error;
  // A claimed line alone already reads back as a record.
  EXPECT_EQ(ReadRecord(file)->phase, RecordPhase::kClaimed);

  record = Begun();
  ASSERT_TRUE(AppendRecord(file, record, error)) << error;
  record.phase = RecordPhase::kOpened;
  record.slip = 42;
  record.fiscal = 7;
  ASSERT_TRUE(AppendRecord(file, record, error)) << error;
  record.phase = RecordPhase::kPaying;
  // The paying line writes only its phase; the checks below show that the merge keeps begin's
  // figures and opened's numbers under it.
  ASSERT_TRUE(AppendRecord(file, record, error)) << error;

  std::optional<ReceiptRecord> read = ReadRecord(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->phase, RecordPhase::kPaying);
  EXPECT_EQ(read->serial, "DY448120");
  EXPECT_EQ(read->slip_before, 41);
  EXPECT_EQ(read->z_number, 3);
  EXPECT_EQ(read->day_payments, Begun().day_payments);
  EXPECT_EQ(read->total, Amount::FromTenThousandths(25000));
  EXPECT_TRUE(read->single_receipt);
  EXPECT_EQ(read->slip, 42);
  EXPECT_EQ(read->fiscal, 7);

  // The receipt's own lines are untouched and the record starts on a line
  // of its own.
  std::vector<std::string> lines;
  ASSERT_TRUE(LoadReceiptLines(file.string(), lines, error));
  std::vector<std::string> receipt = WithoutRecordLines(lines);
  while (!receipt.empty() && receipt.back().empty()) receipt.pop_back();
  EXPECT_EQ(receipt, (std::vector<std::string>{"S,1,______,_,__;Paine;2.50;1;1;0;1;0;0;BUC",
                                               "T,1,______,_,__;0;2.50;;;;"}));
}

TEST(ReceiptRecord, ANewRunStartsTheRecordAfresh) {
  TempDir dir;
  // This file ends with its line end, so no sep is written.
  dir.Write("x.bon", kReceipt + "\r\n");
  const auto file = dir.path() / "x.bon";
  ReceiptRecord record = Begun();
  record.phase = RecordPhase::kOpened;
  record.slip = 42;
  record.fiscal = 7;
  std::string error;
  ASSERT_TRUE(AppendRecord(file, Begun(), error));
  ASSERT_TRUE(AppendRecord(file, record, error));
  ReceiptRecord claimed;
  claimed.phase = RecordPhase::kClaimed;
  // A claimed line after opened starts a new run: nothing from the earlier begin or opened lines
  // may survive.
  ASSERT_TRUE(AppendRecord(file, claimed, error));
  std::optional<ReceiptRecord> read = ReadRecord(file);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->phase, RecordPhase::kClaimed);
  EXPECT_FALSE(read->slip);
  EXPECT_EQ(read->serial, "");
}

// What a crash or a power cut can leave: a line cut short, a line that does
// not parse. Neither may move the record forward.
TEST(ReceiptRecord, TornAndForeignLinesAreIgnored) {
  // Each tail follows the receipt's line end: nothing; a begin line cut off without its line end;
  // an opened line whose slip is no number; an unknown phase; a plain comment before a claim; and
  // a lowercase marker, which still counts and takes begin on to closing.
  struct Case {
    const char* tail;
    bool has_record;
    RecordPhase phase;
  } cases[] = {
      {"", false, RecordPhase::kClaimed},
      {"#TarvoRecord phase=claimed\r\n#TarvoRecord phase=begin serial=DY1 before=4", true, RecordPhase::kClaimed},
      {"#TarvoRecord phase=claimed\r\n#TarvoRecord phase=opened slip=x\r\n", true, RecordPhase::kClaimed},
      {"#TarvoRecord phase=sold\r\n", false, RecordPhase::kClaimed},
      {"#Linia 2 | T,1\r\n#TarvoRecord phase=claimed\r\n", true, RecordPhase::kClaimed},
      {"#TarvoRecord phase=begin serial=DY1 before=4 z=1 pay=1.00/2.00 total=3.00 kind=other\r\n#tarvorecord "
       "phase=closing\r\n",
       true, RecordPhase::kClosing},
  };
  // Each case gets its own folder, so no tail is read together with another's.
  for (const auto& c : cases) {
    TempDir dir;
    dir.Write("x.bon", kReceipt + "\r\n" + c.tail);
    std::optional<ReceiptRecord> read = ReadRecord(dir.path() / "x.bon");
    // has_record false means ReadRecord found no line that merged, not merely no marker line.
    ASSERT_EQ(read.has_value(), c.has_record) << c.tail;
    if (read) {
      EXPECT_EQ(read->phase, c.phase) << c.tail;
    }
  }
}

TEST(ReceiptRecord, TheOutCopyLeavesTheRecordOut) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "BonOK");
  dir.Write("BonOK/x.bon", kReceipt + "\r\n#TarvoRecord phase=claimed\r\n");
  std::string error;
  // The expected text has only the two receipt lines: the claimed line below them leaves no answer
  // line.
  ASSERT_TRUE(WriteOutFile(dir.path() / "BonOK" / "x.bon", dir.path(), error)) << error;
  EXPECT_EQ(dir.Read("x.out"),
            "S,1,001111,1,Ok;Paine;2.50;1;1;0;1;0;0;BUC\r\nT,1,001111,2,Ok;0;2.50;;;;\r\n");
}

}  // namespace
}  // namespace tarvo
