/*
 * Tests the Brannic-to-FPrint conversion against a table of lines, each with the exact FPrint
 * output or error-log entry it should produce. Further tests cover list conversion, idempotence,
 * and very large or binary input. Each test gets a fresh program home, so error.log holds only its
 * own entries. LoggedErrors reads that log back and strips the "Error:" prefix and trailing space
 * from each entry. The table test clears the log before every case.
 */
#include "receipt/brannic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "common/home.h"
#include "common/temp_dir.h"

namespace tarvo {
namespace {

// Expected failure texts. They must match the converters' strings character for character, because
// LoggedErrors compares whole entries.
constexpr char kCountSale[] = "ConvertBrannicToFPrintSaleCommand -> param count <6";
constexpr char kCurrencySale[] = "ConvertBrannicToFPrintSaleCommand -> Error Coverting to currency";
constexpr char kDiscountParse[] = "ConvertBrannicToFPrintDiscountP -> eroare conversie";
constexpr char kPaymentCount[] = "ConvertBrannicToFPrintPayment -> param count <3";
constexpr char kPaymentParse[] = "ConvertBrannicToFPrintPayment -> eroare conversie";
constexpr char kCashParse[] = "ConvertBrannicToInOutCash -> eroare conversie";

// Every conversion may log, so each test gets its own home and error.log.
class BrannicTest : public ::testing::Test {
 protected:
  // Points the program home at this test's temporary folder, so error.log is written there.
  void SetUp() override { SetProgramHome(home_.path()); }

  // The texts of the error log's entries, in order ("Error:" + text + " ").
  std::vector<std::string> LoggedErrors() const {
    std::vector<std::string> errors;
    std::istringstream log(home_.Read("error.log"));
    for (std::string line; std::getline(log, line);) {
      // Only lines beginning with "Error:" are entries. The blank line that follows each entry, as
      // in "Error:text \n\n", is skipped.
      if (line.rfind("Error:", 0) != 0) continue;
      line.erase(0, 6);
      // Drops the single trailing space the log writes after each text.
      if (!line.empty() && line.back() == ' ') line.pop_back();
      errors.push_back(line);
    }
    return errors;
  }
  // Removes error.log so that entries from an earlier case are not counted against the next one.
  void ClearLog() const { std::filesystem::remove(home_.path() / "error.log"); }

  TempDir home_;
};

// One table row: the Brannic line, whether it should convert, its FPrint output, and the single
// log entry it should produce.
struct BrannicCase {
  const char* line;
  bool recognised;
  const char* fprint;  // the FPrint line when recognised
  const char* error;   // the one error-log entry expected, or "" for none
};

// Rows are grouped by prefix and cover lower-case prefixes, extra fields and each failure kind.
// For example, "S^Lapte^199^1^L^2" traces through ParseScaled to price 1.99 and quantity 0.001.
const BrannicCase kCases[] = {
    // Sale: the documented example, lower case, department, ";" in names.
    {"S^Paine^250^1000^BUC^1", true, "S,1,______,_,__;Paine;2.5;1;1;1;1;0;0;BUC", ""},
    {"s^Apa^300^2000^buc^1^3", true, "S,1,______,_,__;Apa;3;2;3;1;1;0;0;buc", ""},
    {"S^Apa;mare^300^1000^BUC^1", true, "S,1,______,_,__;Apa@$mare;3;1;1;1;1;0;0;BUC", ""},
    {"S^a;b;c^300^1000^BUC^1", true, "S,1,______,_,__;a@$b@$c;3;1;1;1;1;0;0;BUC", ""},
    {"S^Lapte^199^1^L^2", true, "S,1,______,_,__;Lapte;1.99;0.001;1;1;2;0;0;L", ""},
    {"S^Cafea^1234^1500^KG^1^2", true, "S,1,______,_,__;Cafea;12.34;1.5;2;1;1;0;0;KG", ""},
    {"S^Retur^-250^1000^BUC^1", true, "S,1,______,_,__;Retur;-2.5;1;1;1;1;0;0;BUC", ""},
    {"S^Apa^250.5^1000^BUC^1", true, "S,1,______,_,__;Apa;2.505;1;1;1;1;0;0;BUC", ""},
    {"S^Apa^0^0^BUC^1", true, "S,1,______,_,__;Apa;0;0;1;1;1;0;0;BUC", ""},
    // Fields after the department are not read; a present but empty department stays empty.
    {"S^Apa^300^1000^BUC^1^4^x^y", true, "S,1,______,_,__;Apa;3;1;4;1;1;0;0;BUC", ""},
    {"S^Apa^300^1000^BUC^1^", true, "S,1,______,_,__;Apa;3;1;;1;1;0;0;BUC", ""},
    {"S^^300^1000^^", true, "S,1,______,_,__;;3;1;1;1;;0;0;", ""},
    // Sale failures.
    {"S^Apa^300^1000^BUC", false, "", kCountSale},
    {"S^", false, "", kCountSale},
    {"s^Apa", false, "", kCountSale},
    {"S^Apa^abc^1000^BUC^1", false, "", kCurrencySale},
    {"S^Apa^300^1,5^BUC^1", false, "", kCurrencySale},
    {"S^Apa^^1000^BUC^1", false, "", kCurrencySale},
    {"S^Apa^ 300^1000^BUC^1", false, "", kCurrencySale},
    {"S^Apa^1e3^1000^BUC^1", false, "", kCurrencySale},
    {"S^Apa^99999999999999999999^1000^BUC^1", false, "", kCurrencySale},
    // Discounts and markups: percent values are divided too.
    {"DP^1000", true, "C,1,______,_,__;1;10;;;;", ""},
    {"DV^150", true, "C,1,______,_,__;3;1.5;;;;", ""},
    {"MP^550", true, "C,1,______,_,__;0;5.5;;;;", ""},
    {"MV^200", true, "C,1,______,_,__;2;2;;;;", ""},
    {"dv^5", true, "C,1,______,_,__;3;0.05;;;;", ""},
    {"Mp^1^ignored", true, "C,1,______,_,__;0;0.01;;;;", ""},
    {"DP^abc", false, "", kDiscountParse},
    {"DV^", false, "", kDiscountParse},
    {"MV^1.2.3", false, "", kDiscountParse},
    // Subtotal, text.
    {"ST^", true, "T,1,______,_,__;4;;;;;", ""},
    {"st^whatever^else", true, "T,1,______,_,__;4;;;;;", ""},
    {"TL^Multumim", true, "P,1,______,_,__;Multumim;;;;;", ""},
    {"tl^Va;mai;asteptam", true, "P,1,______,_,__;Va@$mai@$asteptam;;;;;", ""},
    {"TL^", true, "P,1,______,_,__;;;;;;", ""},
    {"TL^prima^a doua", true, "P,1,______,_,__;prima;;;;;", ""},
    // Payments: Brannic type 1 is FPrint method 0.
    {"P^1^1550", true, "T,1,______,_,__;0;15.5;;;;", ""},
    {"P^2^1550", true, "T,1,______,_,__;1;15.5;;;;", ""},
    {"p^3^100000", true, "T,1,______,_,__;2;1000;;;;", ""},
    {"P^1^0", true, "T,1,______,_,__;0;0;;;;", ""},
    {"P^1", false, "", kPaymentCount},
    {"P^", false, "", kPaymentCount},
    {"P^x^1550", false, "", kPaymentParse},
    {"P^1^", false, "", kPaymentParse},
    {"P^1^15,50", false, "", kPaymentParse},
    // Client fiscal code, as written.
    {"CF^RO12345678", true, "K,1,______,_,__;RO12345678;;;;;", ""},
    {"cf^ro 123^x", true, "K,1,______,_,__;ro 123;;;;;", ""},
    {"CF^", true, "K,1,______,_,__;;;;;;", ""},
    // Cash in and out.
    {"I^10000", true, "I,1,______,_,__;0;100;;;;", ""},
    {"O^1250", true, "I,1,______,_,__;1;12.5;;;;", ""},
    {"o^1", true, "I,1,______,_,__;1;0.01;;;;", ""},
    {"I^abc", false, "", kCashParse},
    {"O^", false, "", kCashParse},
    // Reports: nothing after the prefix is read.
    {"X^", true, "Z,1,______,_,__;0;", ""},
    {"Z^", true, "Z,1,______,_,__;1;", ""},
    {"x^1^2", true, "Z,1,______,_,__;0;", ""},
    {"z^", true, "Z,1,______,_,__;1;", ""},
    // Not Brannic: no prefix matches, nothing is logged.
    {"", false, "", ""},
    {"S", false, "", ""},
    {"X", false, "", ""},
    {"ST", false, "", ""},
    {" S^Apa^300^1000^BUC^1", false, "", ""},
    {"Q^1", false, "", ""},
    {"SX^1", false, "", ""},
    {"PP^1^100", false, "", ""},
    {"D^100", false, "", ""},
    {"S,1,______,_,__;Apa;3;1;1;1;1;0;0;BUC", false, "", ""},
    {"T,1,______,_,__;0;5.00;;;;", false, "", ""},
    {"69,1N", false, "", ""},
    {"58,+12*2.000,@2.50$-0.50", false, "", ""},
};

// For each row, the log is cleared and the output preset to "untouched". A failed conversion must
// leave the output unchanged and log exactly the one expected entry, or none.
TEST_F(BrannicTest, ConvertsTheTableOfCases) {
  for (const BrannicCase& c : kCases) {
    SCOPED_TRACE(c.line);
    ClearLog();
    std::string fprint = "untouched";
    bool recognised = ConvertBrannicLine(c.line, fprint);
    EXPECT_EQ(recognised, c.recognised);
    EXPECT_EQ(fprint, c.recognised ? std::string(c.fprint) : std::string("untouched"));
    std::vector<std::string> expected_errors;
    // An empty error string means the row expects no log entry.
    if (*c.error) expected_errors.push_back(c.error);
    EXPECT_EQ(LoggedErrors(), expected_errors);
  }
}

// Checks the raw log format: each entry is "Error:" + text + " " followed by a blank line. The
// successful X^ call adds nothing, which leaves four entries.
TEST_F(BrannicTest, ErrorLogEntriesAreVerbatim) {
  std::string fprint;
  EXPECT_FALSE(ConvertBrannicLine("S^Apa^300^1000^BUC", fprint));
  EXPECT_FALSE(ConvertBrannicLine("DP^abc", fprint));
  EXPECT_FALSE(ConvertBrannicLine("P^2", fprint));
  EXPECT_FALSE(ConvertBrannicLine("I^1.2.3", fprint));
  EXPECT_TRUE(ConvertBrannicLine("X^", fprint));
  std::string log = home_.Read("error.log");
  EXPECT_NE(log.find("Error:ConvertBrannicToFPrintSaleCommand -> param count <6 \n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error:ConvertBrannicToFPrintDiscountP -> eroare conversie \n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error:ConvertBrannicToFPrintPayment -> param count <3 \n\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Error:ConvertBrannicToInOutCash -> eroare conversie \n\n"), std::string::npos) << log;
  EXPECT_EQ(LoggedErrors().size(), 4u);
}

// A mixed list. FPrint lines, device command texts, an empty line and failing Brannic lines must
// come back unchanged. The four good Brannic lines must be rewritten in place.
TEST_F(BrannicTest, ConvertLinesReplacesOnlyRecognisedLines) {
  std::vector<std::string> lines = {
      "S^Paine^250^1000^BUC^1",
      "DP^1000",
      "S,1,______,_,__;Apa;3;1;1;1;1;0;0;BUC",
      "C,1,______,_,__;3;1.5;;;;",
      "69,1N",
      "54,Multumim[\\t]",
      "S^Apa^300^1000^BUC",
      "DP^abc",
      "",
      "ST^",
      "P^1^1550",
  };
  ConvertBrannicLines(lines);
  std::vector<std::string> expected = {
      "S,1,______,_,__;Paine;2.5;1;1;1;1;0;0;BUC",
      "C,1,______,_,__;1;10;;;;",
      "S,1,______,_,__;Apa;3;1;1;1;1;0;0;BUC",
      "C,1,______,_,__;3;1.5;;;;",
      "69,1N",
      "54,Multumim[\\t]",
      "S^Apa^300^1000^BUC",
      "DP^abc",
      "",
      "T,1,______,_,__;4;;;;;",
      "T,1,______,_,__;0;15.5;;;;",
  };
  EXPECT_EQ(lines, expected);
  // Only the two failing Brannic lines log; lines that no prefix matches log nothing.
  EXPECT_EQ(LoggedErrors(), (std::vector<std::string>{kCountSale, kDiscountParse}));
}

TEST_F(BrannicTest, ConvertLinesOnAnEmptyListDoesNothing) {
  std::vector<std::string> lines;
  ConvertBrannicLines(lines);
  EXPECT_TRUE(lines.empty());
}

TEST_F(BrannicTest, ProducedLinesAreNotBrannicAgain) {
  // Converting twice must not change a converted line: no FPrint header starts with a prefix.
  std::vector<std::string> lines;
  // Feeds every table line through the list conversion twice.
  for (const BrannicCase& c : kCases) lines.push_back(c.line);
  ConvertBrannicLines(lines);
  std::vector<std::string> once = lines;
  ClearLog();
  ConvertBrannicLines(lines);
  // Converted lines start with "S,", "C,", "T," and the like, which no prefix word matches since
  // every word ends in "^". Failed lines fail the same way again, so the second pass changes
  // nothing.
  EXPECT_EQ(lines, once);
}

// Stress inputs. A name of 1<<20 characters converts and is copied whole. Over-long numbers and
// malformed decimals are rejected by Amount::Parse. NUL and 0xff bytes pass through the text and
// report converters.
TEST_F(BrannicTest, HugeAndBinaryLinesFailCleanly) {
  std::string fprint = "untouched";
  std::string long_name(1 << 20, 'x');
  EXPECT_TRUE(ConvertBrannicLine("S^" + long_name + "^100^1000^BUC^1", fprint));
  EXPECT_EQ(fprint, "S,1,______,_,__;" + long_name + ";1;1;1;1;1;0;0;BUC");

  // Splits into 200001 empty fields, so the field-count check passes and the empty price then
  // fails to parse.
  std::string many_fields = "S" + std::string(200000, '^');
  EXPECT_FALSE(ConvertBrannicLine(many_fields, fprint));
  EXPECT_FALSE(ConvertBrannicLine("P^1^" + std::string(100000, '9'), fprint));
  EXPECT_FALSE(ConvertBrannicLine("DV^" + std::string(100000, '.'), fprint));
  EXPECT_FALSE(ConvertBrannicLine("I^" + std::string(5000, '1') + "." + std::string(5000, '1'), fprint));

  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  // The 256-byte line starts with byte 0, so no prefix matches it.
  EXPECT_FALSE(ConvertBrannicLine(binary, fprint));
  // The ";" inside the text is escaped to "@$", while the NUL and 0xff bytes are copied as they
  // are.
  EXPECT_TRUE(ConvertBrannicLine(std::string("TL^\0\xff;", 6), fprint));
  EXPECT_EQ(fprint, "P,1,______,_,__;" + std::string("\0\xff", 2) + "@$;;;;;");
  // X^ reads nothing after the prefix, so the trailing NUL has no effect.
  EXPECT_TRUE(ConvertBrannicLine(std::string("X^\0", 3), fprint));
  EXPECT_EQ(fprint, "Z,1,______,_,__;0;");
}

}  // namespace
}  // namespace tarvo
