// The device model without a line: receipts, refusals, reports, tables, VAT, the logo
// raster and persistence, checked through the same command data a host sends.
#include "fiscal_device.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "state_file.h"
#include "test_support.h"

namespace devsim {
namespace {

using testing::Command;

// Each test gets its own temporary folder for the paper roll and a device on a fresh state whose
// clock reads now_. The constructor then runs the sample shop setup and expects every answer to
// begin with P, so each test starts from the same articles, departments and units.
class DeviceFixture : public ::testing::Test {
 protected:
  DeviceFixture()
      : folder_(testing::MakeTempFolder()),
        device_(FreshDeviceState(), PaperRoll(folder_), [this] { return now_; }) {
    for (const auto& c : testing::SampleShopSetup()) {
      EXPECT_EQ(Run(c.cmd, c.data).data.substr(0, 1), "P") << c.cmd << " " << c.data;
    }
  }
  // Removes the roll and any state files written under the folder.
  ~DeviceFixture() override { std::filesystem::remove_all(folder_); }

  Reply Run(int cmd, const std::string& data) { return device_.Execute(cmd, data); }
  // ASSERT_EQ inside this void helper returns only from the helper: the first command with a
  // nonzero error stops the list and fails the test, but the test body carries on.
  void RunAll(const std::vector<Command>& commands) {
    for (const auto& c : commands) {
      Reply r = Run(c.cmd, c.data);
      ASSERT_EQ(r.error, 0) << c.cmd << " " << c.data;
    }
  }
  // Splits the answer data into comma fields, as the host decodes them.
  std::vector<std::string> Fields(int cmd, const std::string& data) { return SplitFields(Run(cmd, data).data); }
  // Reads back every document printed so far from the roll file; back() is the latest.
  std::vector<PrintedDocument> Roll() { return ReadRoll(device_.roll().roll_path()); }
  static bool HasLine(const PrintedDocument& d, const std::string& text) {
    for (const auto& line : d.lines) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  // Every device in the fixture reads this field on each call, so moving it forward ages the open
  // day without waiting.
  std::time_t now_ = 1741349109;  // 2025-03-07, early afternoon
  std::string folder_;
  FiscalDevice device_;
};

using SimReceipt = DeviceFixture;

// Article 1 is 2 × 2.50 = 5.00 less 0.50, and article 2 is 3.00, so the lines hold 7.50. A 10%
// subtotal discount leaves 6.75, split as 4.05 and 2.70; the card pays 2.00, leaving 4.75 due, and
// 10.00 in cash gives 5.25 back.
TEST_F(SimReceipt, SaleWithDiscountsPaymentAndChange) {
  EXPECT_EQ(Run(48, "1,1").data, "1,1");  // programming prints nothing, so this is the first slip
  EXPECT_EQ(Run(57, "RO18547290").error, 0);
  EXPECT_EQ(Run(58, "+1*2.000,@2.50$-0.50").error, 0);
  EXPECT_EQ(Run(58, "+2*1.000,@3.00$0").error, 0);
  EXPECT_EQ(Fields(51, "10,-10"), (std::vector<std::string>{"6.75", "0.00", "4.05", "2.70", "0.00", "0.00"}));
  EXPECT_EQ(Run(53, "\t1,2.00").data, "D,4.75");
  EXPECT_EQ(Run(53, "\t3,10.00").data, "R,5.25");
  Reply close = Run(56, "");
  EXPECT_EQ(close.error, 0);
  EXPECT_FALSE(device_.FiscalReceiptOpen());

  auto day = Fields(110, "A");
  EXPECT_EQ(day[0], "2.00");  // card
  EXPECT_EQ(day[2], "4.75");  // cash, net of change
  // Cash is counted in hundredths, so the 4.75 kept is 475.
  EXPECT_EQ(device_.state().cash, 475);
  auto receipt = Roll().back();
  EXPECT_EQ(receipt.kind, "fiscal");
  EXPECT_TRUE(HasLine(receipt, "CIF CLIENT: RO18547290"));
  EXPECT_TRUE(HasLine(receipt, "APA, PLATA"));
  EXPECT_TRUE(HasLine(receipt, "REDUCERE 10.00%"));
  EXPECT_TRUE(HasLine(receipt, "REST                                  5.25"));
  // 0.65 agrees with 19% contained in 4.05: 4.05 × 19 / 119 ≈ 0.647.
  EXPECT_TRUE(HasLine(receipt, "TVA A 19.00%                          0.65"));
}

// Closing with nothing paid books the whole total as cash, here the 2.50 programmed price of
// article 1. The second receipt is cancelled with 130, so the cash stays 2.50 and only the first
// counts as a fiscal receipt.
TEST_F(SimReceipt, ClosingAnUnpaidReceiptTakesCashAndCancellingCountsNothing) {
  RunAll({{48, "1,1"}, {58, "+1*1.000"}, {56, ""}});
  EXPECT_EQ(Fields(110, "A")[2], "2.50");  // the article's programmed price
  RunAll({{48, "1,1"}, {58, "+1*4.000,@2.50$0"}, {130, ""}});
  EXPECT_EQ(Fields(110, "A")[2], "2.50");
  EXPECT_TRUE(HasLine(Roll().back(), "BON FISCAL ANULAT"));
  EXPECT_EQ(device_.state().day.fiscal_receipts, 1);
}

// Each case runs on a fresh device, so a refusal or an open document from one case cannot affect
// the next; only the roll folder is shared.
TEST_F(SimReceipt, WrongUseIsRefusedWithStatusAndErrorNumber) {
  struct Case {
    const char* name;
    std::vector<Command> before;
    Command command;
    int error;
    int status_item;
  };
  const std::vector<Case> cases = {
      {"sale without receipt", {}, {58, "+1*1.000,@2.50$0"}, kErrNotAllowed, 11},
      {"payment before a sale", {{48, "1,1"}}, {53, "\t3,1.00"}, kErrPaymentRefused, 11},
      {"unknown article", {{48, "1,1"}}, {58, "+9*1.000,@1.00$0"}, kErrUnknownItem, 11},
      {"price beyond the department's digits", {{48, "1,1"}}, {58, "+1*1.000,@10000000.00$0"}, kErrValueDoesNotFit, 0},
      {"zero price", {{48, "1,1"}}, {58, "+1*1.000,@0.00$0"}, kErrValueDoesNotFit, 0},
      {"price with three decimals", {{48, "1,1"}}, {58, "+1*1.000,@2.505$0"}, kErrSyntax, 0},
      {"discount above the line", {{48, "1,1"}}, {58, "+1*1.000,@2.50$-3.00"}, kErrValueDoesNotFit, 0},
      {"refund below zero", {{48, "1,1"}}, {58, "+1*1.000,@-2.50$0"}, kErrNegativeTotal, 11},
      {"wrong password", {}, {48, "1,9"}, kErrWrongPassword, 16},
      {"unknown operator", {}, {48, "42,1"}, kErrWrongPassword, 16},
      {"second receipt", {{48, "1,1"}}, {48, "1,1"}, kErrNotAllowed, 11},
      {"card overpays", {{48, "1,1"}, {58, "+1*1.000,@2.50$0"}}, {53, "\t1,5.00"}, kErrPaymentRefused, 11},
      {"unused payment mode", {{48, "1,1"}, {58, "+1*1.000,@2.50$0"}}, {53, "\t2,1.00"}, kErrSyntax, 0},
      {"close half paid", {{48, "1,1"}, {58, "+1*1.000,@2.50$0"}, {53, "\t1,1.00"}}, {56, ""}, kErrPaymentRefused, 11},
      {"sale after payment", {{48, "1,1"}, {58, "+1*1.000,@2.50$0"}, {53, "\t1,1.00"}}, {58, "+1*1.000"}, kErrNotAllowed, 11},
      {"close an empty receipt", {{48, "1,1"}}, {56, ""}, kErrNotAllowed, 11},
      {"subtotal percent twice", {{48, "1,1"}, {58, "+1*1.000"}, {51, "10,-5"}}, {51, "10,-5"}, kErrNotAllowed, 11},
      {"text too long", {{48, "1,1"}}, {54, std::string(49, 'x')}, kErrSyntax, 0},
      {"bad client code", {{48, "1,1"}}, {57, "RO12AB"}, kErrSyntax, 0},
      {"day info in a receipt", {{48, "1,1"}}, {110, "A"}, kErrNotAllowed, 11},
      {"cancel without receipt", {}, {130, ""}, kErrNotAllowed, 11},
      {"non-fiscal text without receipt", {}, {42, "TEXT"}, kErrNotAllowed, 11},
      {"logo row in a receipt", {{38, ""}}, {115, "0," + std::string(96, '0')}, kErrNotAllowed, 11},
      {"short logo row", {}, {115, "0,FF"}, kErrSyntax, 0},
      {"operator reset with the wrong password", {}, {104, "0,1234"}, kErrWrongPassword, 16},
  };
  for (const Case& c : cases) {
    FiscalDevice fresh(FreshDeviceState(), PaperRoll(folder_), [this] { return now_; });
    // Setup answers are not checked here, because the fixture constructor already checks the same
    // list.
    for (const auto& s : testing::SampleShopSetup()) fresh.Execute(s.cmd, s.data);
    for (const auto& b : c.before) ASSERT_EQ(fresh.Execute(b.cmd, b.data).error, 0) << c.name;
    Reply reply = fresh.Execute(c.command.cmd, c.command.data);
    EXPECT_EQ(reply.error, c.error) << c.name;
    StatusBytes status = fresh.StatusFor(reply);
    // Byte 3 of the status carries the error number with 0x80 set.
    EXPECT_EQ(status[3], 0x80 | c.error) << c.name;
    // status_item packs a byte and a bit as byte × 10 + bit, like Answer::Bit: 11 is byte 1 bit 1,
    // 16 is byte 1 bit 6 and 0 is byte 0 bit 0.
    EXPECT_TRUE((status[c.status_item / 10] >> (c.status_item % 10)) & 1) << c.name;
  }
}

TEST_F(SimReceipt, StatusBytesFollowTheOpenDocument) {
  // Byte 2 of the idle status gains 0x08 while a fiscal receipt is open (0xC0 to 0xC8) and 0x20
  // while a non-fiscal one is open (0xE0), after the fiscal one has been cancelled.
  EXPECT_EQ(device_.IdleStatus(), (StatusBytes{0x80, 0x80, 0xC0, 0x80, 0x80, 0xB8}));
  Run(48, "1,1");
  EXPECT_EQ(device_.IdleStatus()[2], 0xC8);
  Run(130, "");
  Run(38, "");
  EXPECT_EQ(device_.IdleStatus()[2], 0xE0);
}

// The first closed receipt starts the day; 25 hours later, opening a receipt is refused until a Z
// report (69 "1N") closes the day.
TEST_F(SimReceipt, ADayOlderThan24HoursRefusesSalesWith82) {
  RunAll({{48, "1,1"}, {58, "+1*1.000"}, {56, ""}});
  now_ += 25 * 3600;
  EXPECT_TRUE(device_.DailyZOverdue());
  Reply refused = Run(48, "1,1");
  EXPECT_EQ(refused.error, kErrDailyZOverdue);
  StatusBytes status = device_.StatusFor(refused);
  // 0xD2 is 0x80 | 0x52, and 0x52 is 82; bit 2 of byte 1 is set as well.
  EXPECT_EQ(status[3], 0xD2);
  EXPECT_TRUE(status[1] & 0x04);
  RunAll({{69, "1N"}, {48, "1,1"}});
}

// Each logo row is 96 hex digits, which is 384 dots and matches the image width. Row 0 darkens its
// first two dots and row 1 darkens all of them; with parameter 14 set to 2 the following
// non-fiscal receipt carries the raster as an image.
TEST_F(SimReceipt, NonFiscalReceiptPrintsTheLogoRasterAsAnImage) {
  const std::string dark_left = "C0" + std::string(94, '0');  // dots 0 and 1
  RunAll({{115, "0," + dark_left}, {115, "1," + std::string(96, 'F')}, {150, "P14,2"}, {43, "L1"},
          {38, ""}, {42, "QR"}, {39, ""}});
  auto document = Roll().back();
  ASSERT_EQ(document.kind, "nonfiscal");
  ASSERT_FALSE(document.image.empty());
  std::ifstream image(folder_ + "/" + document.image, std::ios::binary);
  std::string magic, size_line;
  int width = 0, height = 0, max = 0;
  // The image is a binary PGM: after the text header one whitespace byte is skipped, and the rest
  // is one byte per pixel.
  image >> magic >> width >> height >> max;
  image.get();
  ASSERT_EQ(magic, "P5");
  ASSERT_EQ(width, 384);
  std::string pixels((std::istreambuf_iterator<char>(image)), {});
  ASSERT_EQ(pixels.size(), static_cast<size_t>(width * height));
  // The two raster rows sit in the middle of the image, so top is the first logo row. Dark dots
  // are 0 and paper is 255, and row -1 is the margin just above.
  const int top = (height - 2) / 2;  // equal white margins above and below
  auto pixel = [&](int row, int column) { return static_cast<unsigned char>(pixels[(top + row) * width + column]); };
  EXPECT_EQ(pixel(0, 0), 0);
  EXPECT_EQ(pixel(0, 1), 0);
  EXPECT_EQ(pixel(0, 2), 255);
  EXPECT_EQ(pixel(1, 383), 0);
  EXPECT_EQ(pixel(-1, 0), 255);
  // With the parameter back at zero the next receipt has no picture.
  RunAll({{150, "P14,000"}, {38, ""}, {39, ""}});
  EXPECT_TRUE(Roll().back().image.empty());
}

// Power loss cancels the open receipt on paper and does not count it as a fiscal receipt.
TEST_F(SimReceipt, PowerCycleLosesTheOpenReceipt) {
  RunAll({{48, "1,1"}, {58, "+1*1.000"}});
  device_.PowerCycle();
  EXPECT_FALSE(device_.FiscalReceiptOpen());
  EXPECT_TRUE(HasLine(Roll().back(), "BON FISCAL ANULAT"));
  EXPECT_EQ(device_.state().day.fiscal_receipts, 0);
}

using SimCash = DeviceFixture;

// Answers are P or F, then the drawer balance, the total put in and the total taken out. Taking
// 60.01 from 60.00 is refused with the figures unchanged; after taking 60.00 out, the balance is 0
// with 100.00 in and 100.00 out.
TEST_F(SimCash, DepositsWithdrawalsAndTheQuery) {
  EXPECT_EQ(Run(70, "100.00").data, "P,100.00,100.00,0.00");
  EXPECT_EQ(Run(70, "-40.00").data, "P,60.00,100.00,40.00");
  Reply too_much = Run(70, "-60.01");
  EXPECT_EQ(too_much.data, "F,60.00,100.00,40.00");
  EXPECT_EQ(too_much.error, kErrNotEnoughCash);
  EXPECT_EQ(Run(70, "-60.00").error, 0);
  Run(48, "1,1");
  EXPECT_EQ(Run(70, "0").data, "P,0.00,100.00,100.00");  // the query works in a receipt
  // Inside a receipt only the zero query is allowed: a deposit is refused, and text that is not a
  // number is a syntax error.
  EXPECT_EQ(Run(70, "5.00").error, kErrNotAllowed);
  EXPECT_EQ(Run(70, "abc").error, kErrSyntax);
}

using SimReports = DeviceFixture;

// Article 3 is programmed into department 5 at 1.00. 69 with "3" returns the day totals but writes
// nothing to fiscal memory; only "1N" stores a Z record, after which the day's cash reads 0.00 and
// field 9 gives the next Z number.
TEST_F(SimReports, ZReportsGrowAndRecordTheDayPerGroup) {
  RunAll({{48, "1,1"}, {58, "+1*2.000,@2.50$0"}, {58, "+2*1.000,@3.00$0"}, {56, ""}});
  RunAll({{107, "PA3,1.00,TIMBRU\n,5"}, {48, "1,1"}, {58, "+3*1.000,@1.00$0"}, {56, ""}});
  EXPECT_EQ(Fields(69, "3"), (std::vector<std::string>{"1", "1.00", "5.00", "3.00", "0.00", "0.00"}));
  EXPECT_TRUE(device_.state().fiscal_memory.empty());
  EXPECT_EQ(Fields(69, "1N")[0], "1");
  EXPECT_EQ(Fields(64, "")[0], "1");
  EXPECT_EQ(Fields(64, "")[2], "5.00");
  EXPECT_EQ(Fields(110, "A")[2], "0.00");
  EXPECT_EQ(Fields(110, "A")[9], "2");  // the Z that will close the next day
  RunAll({{48, "1,1"}, {58, "+1*1.000,@2.50$0"}, {56, ""}});
  EXPECT_EQ(SplitFields(Run(69, "1N").data)[0], "2");
  const auto& memory = device_.state().fiscal_memory;
  ASSERT_EQ(memory.size(), 2u);
  // Totals are in hundredths: 1.00, 5.00 and 3.00 from the first day, and only the 2.50 sold after
  // the first Z in the second record.
  EXPECT_EQ(memory[0].totals, (GroupTotals{100, 500, 300, 0, 0}));
  EXPECT_EQ(memory[1].totals, (GroupTotals{0, 250, 0, 0, 0}));
  // Rates are stored in hundredths of a percent, so 19.00% is 1900.
  EXPECT_EQ(memory[0].vat_rates[0], 1900);
  EXPECT_EQ(memory[0].fiscal_receipts, 2);
}

// Two Z records are made two days apart. 114 sums records by number: records 1 to 2 give 2.50 and
// 3.00 in separate fields, record 2 alone gives only 3.00, and a range that starts past the last
// record answers E. 146 does the same by day: a range holding no Z answers E, and a malformed day
// answers F with a syntax error.
TEST_F(SimReports, FiscalMemoryRangesByNumberAndDate) {
  RunAll({{48, "1,1"}, {58, "+1*1.000"}, {56, ""}, {69, "1N"}});
  now_ += 2 * 86400;
  RunAll({{48, "1,1"}, {58, "+2*1.000"}, {56, ""}, {69, "1N"}});
  EXPECT_EQ(Run(114, "1,4,2").data, "P,0.00,2.50,3.00,0.00,0.00");
  EXPECT_EQ(Run(114, "2,4,2").data, "P,0.00,0.00,3.00,0.00,0.00");
  EXPECT_EQ(Run(114, "3,4,9").data, "E");
  EXPECT_EQ(Run(146, "070325,4,070325").data, "P,0.00,2.50,0.00,0.00,0.00");
  EXPECT_EQ(Run(146, "010225,4,280225").data, "E");
  Reply bad = Run(146, "7.3.25,4,090325");
  EXPECT_EQ(bad.data, "F");
  EXPECT_EQ(bad.error, kErrSyntax);
}

// 153 switches the next report to text, which comes back as text lines framed by the shown start
// and end lines, with nothing printed. The report after that prints again; after another 153,
// report 90 uses up the mode, so 94 returns no text lines.
TEST_F(SimReports, TextModeAppliesOnlyToTheNextReport) {
  RunAll({{48, "1,1"}, {58, "+1*1.000"}, {56, ""}, {69, "1N"}});
  size_t printed = Roll().size();
  Run(153, "");
  Reply text = Run(95, "1,1");
  ASSERT_GE(text.text_lines.size(), 2u);
  EXPECT_EQ(text.text_lines.front().substr(0, 4), "\x1a" "1\tN");
  EXPECT_EQ(text.text_lines.back(), "\x1a\tE");
  EXPECT_EQ(Roll().size(), printed);
  Reply printed_report = Run(95, "1,1");
  EXPECT_TRUE(printed_report.text_lines.empty());
  EXPECT_EQ(Roll().size(), printed + 1);
  Run(153, "");
  Run(90, "1");
  EXPECT_TRUE(Run(94, "010325,310325").text_lines.empty());
}

// An article's sold quantity survives 111 with "0" and the day's Z, and is cleared only by 111
// with "Z". An operator's receipt count drops to 0 only after the 105 and 104 sequence shown.
TEST_F(SimReports, ArticleAndOperatorCountersResetOnlyWithTheirZ) {
  RunAll({{48, "1,1"}, {58, "+1*2.000"}, {56, ""}});
  EXPECT_EQ(Fields(107, "R1")[5], "2.000");
  RunAll({{111, "0"}, {69, "1N"}});
  EXPECT_EQ(Fields(107, "R1")[5], "2.000");
  RunAll({{111, "Z"}});
  EXPECT_EQ(Fields(107, "R1")[5], "0.000");
  EXPECT_EQ(device_.state().operators.at(1).receipts, 1);
  RunAll({{105, ""}, {104, ","}, {104, "0,0000"}});
  EXPECT_EQ(device_.state().operators.at(1).receipts, 0);
}

using SimTables = DeviceFixture;

// Article 2's name holds a comma, so splitting the header line gives nine pieces: seven fields
// plus two halves of the name. Searching back for a comma from eight bytes before the LF skips the
// comma inside the name and lands on the one that opens it.
TEST_F(SimTables, ArticlesIterateFirstNextWithCommasKeptInTheName) {
  auto first = Run(107, "F").data;
  EXPECT_EQ(first.substr(0, 4), "P,1,");
  auto second = Run(107, "N").data;
  size_t line_feed = second.find('\n');
  ASSERT_NE(line_feed, std::string::npos);
  // Seven commas before the name; the rest of the name may hold its own.
  auto before_name = SplitFields(second.substr(0, line_feed));
  EXPECT_EQ(before_name.size(), 9u);
  EXPECT_EQ(second.substr(second.rfind(',', line_feed - 8) + 1, 4), "APA,");
  EXPECT_EQ(SplitFields(second.substr(line_feed + 1))[1], "2");
  // After the last article, N answers F.
  EXPECT_EQ(Run(107, "N").data, "F");
}

// Each request fails a different check, for example unknown department 7, article 0, an empty
// name, group E, max digits 10, or unit 9, which is not in the table. Each one gets F with error
// 0.
TEST_F(SimTables, ProgrammingThatCannotBeDoneAnswersNotPerformed) {
  struct Case {
    int cmd;
    const char* data;
  };
  for (const Case& c : {Case{107, "PA4,1,X\n,7"}, Case{107, "PA0,1,X\n,1"}, Case{107, "PA5,1,\n,1"},
                        Case{107, "R77"}, Case{107, "Q"}, Case{131, "R100"}, Case{131, "P3,X\nE,0,9,1"},
                        Case{131, "P3,X\nA,0,9,9"}, Case{131, "P3,X\nA,0,10,1"}, Case{196, "R21,"},
                        Case{196, "P3,,"}}) {
    Reply reply = Run(c.cmd, c.data);
    EXPECT_EQ(reply.data, "F") << c.cmd << " " << c.data;
    EXPECT_EQ(reply.error, 0) << c.cmd << " " << c.data;
  }
}

// A missing department reads back as zeros, a department without a group shows a space for it, and
// an unset unit reads back with empty text.
TEST_F(SimTables, DepartmentsAndUnitsReadBackAsProgrammed) {
  EXPECT_EQ(Run(131, "R1").data, "P,1,Dept.1\nA,0.00,0.000,0.00,0.000,0.00,9,1");
  EXPECT_EQ(Run(131, "R5").data.substr(0, 13), "P,5,Dept.5\n ,");
  EXPECT_EQ(Run(131, "R99").data, "P,99,,0.00,0.000,0.00,0.000,0.00,0,0");
  EXPECT_EQ(Run(196, "R2,").data, "P,2,KG\t3");
  EXPECT_EQ(Run(196, "R9,").data, "P,9,");
}

// Deleting all articles is refused while the day holds a fiscal receipt and allowed once the Z
// report has closed the day; afterwards F finds nothing.
TEST_F(SimTables, DeletingAllArticlesWaitsForTheZReport) {
  RunAll({{48, "1,1"}, {58, "+1*1.000"}, {56, ""}});
  EXPECT_EQ(Run(107, "DA").data, "F");
  RunAll({{69, "1N"}});
  EXPECT_EQ(Run(107, "DA").data, "P");
  EXPECT_EQ(Run(107, "F").data, "F");
}

using SimVat = DeviceFixture;

// The first field of 96 is a password: empty is accepted here and 9999 is refused. Rates change
// only while the day has no sales, are echoed with two decimals even when sent as whole numbers,
// and 100.03, a negative value, a missing value or text are syntax errors.
TEST_F(SimVat, RatesChangeOnlyOnADayWithoutSales) {
  EXPECT_EQ(Run(97, "").data, "19.00,9.00,5.00,100.02");
  EXPECT_EQ(Run(96, ",21.00,11.00,100.00,100.02").data, "P,21.00,11.00,100.00,100.02");
  EXPECT_EQ(Run(97, "").data, "21.00,11.00,100.00,100.02");
  RunAll({{48, "1,1"}, {58, "+1*1.000"}, {56, ""}});
  Reply refused = Run(96, ",19.00,9.00,5.00,100.02");
  EXPECT_EQ(refused.data.substr(0, 2), "F,");
  EXPECT_EQ(refused.error, kErrNotAllowed);
  RunAll({{69, "1N"}});
  EXPECT_EQ(Run(96, ",19,9,5,100.02").data, "P,19.00,9.00,5.00,100.02");
  for (const char* bad : {",100.03,9,5,5", ",-1,9,5,5", ",19,9,5", ",abc,9,5,5"}) {
    EXPECT_EQ(Run(96, bad).error, kErrSyntax) << bad;
  }
  EXPECT_EQ(Run(96, "9999,19,9,5,5").error, kErrWrongPassword);
}

using SimState = DeviceFixture;

// The CP1250 name bytes sent with 107 are stored as UTF-8 and come back as the same CP1250 bytes,
// both from the saved file and from a device built on the loaded state. Saving leaves no .tmp file
// beside the target.
TEST_F(SimState, SavedMemoryLoadsBackWholeAndDamagedMemoryIsNotReplaced) {
  RunAll({{107, "PA9,1.00,\xC8\x41I \xBA\x41PUN\n,1"}, {48, "1,1"}, {58, "+9*1.000"}, {56, ""}, {69, "1N"},
          {149, "P41,STR. NOUA 3"}});
  std::string path = folder_ + "/state.json";
  std::string error;
  ASSERT_TRUE(SaveDeviceState(path, device_.state(), error)) << error;
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
  auto loaded = LoadDeviceState(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(nlohmann::json(*loaded), nlohmann::json(device_.state()));
  EXPECT_EQ(loaded->articles.at(9).name, "\xC4\x8C" "AI \xC5\x9F" "APUN");  // UTF-8 in the file
  FiscalDevice reloaded(*loaded, PaperRoll(folder_), [this] { return now_; });
  EXPECT_NE(reloaded.Execute(107, "R9").data.find(",\xC8\x41I \xBA\x41PUN\n"), std::string::npos);
  EXPECT_EQ(reloaded.Execute(149, "R41").data, "STR. NOUA 3");

  // A damaged file throws rather than yielding a state, while a missing file gives an empty
  // result.
  std::ofstream(path) << "{ not json";
  EXPECT_THROW(LoadDeviceState(path), std::runtime_error);
  EXPECT_FALSE(LoadDeviceState(folder_ + "/missing.json"));
}

}  // namespace
}  // namespace devsim
