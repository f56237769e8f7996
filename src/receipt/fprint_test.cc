/*
 * Tests the FPrint line language apart from sale lines. It covers recognising a line's kind;
 * converting payment, subtotal, cash, text, fiscal-code, report and ignored lines; the
 * DivideValuesBy100 setting; the discount and ExtraInfo parts; VAT index lookup and checks; and
 * the two list passes. The fixture loads settings and a fixed four-rate VAT table. Check converts
 * each case with no device port, then compares the command text and the first amount, or the exact
 * error.
 */
#include "receipt/fprint.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "receipt/fprint_passes.h"
#include "receipt/vat_rates.h"

namespace tarvo {
namespace {

class FPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    TheVatRates().SetForTest({"19.00", "9.00", "5.00", "100.02"});
  }
  void DivideBy100(bool on) { Settings::Find("DivideValuesBy100")->SetBoolValue(on); }

  struct Case {
    std::string line;
    std::string command_text;  // expected; empty with ok=false means "fails"
    bool ok = true;
    std::string error = "";
    std::string first = "0";
  };
  void Check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      FPrintConversion result;
      // A case expecting 99 proves the conversion left first_amount untouched.
      result.first_amount = Amount::FromWhole(99);  // untouched by kinds without an amount
      std::string error;
      bool ok = ConvertFPrintLine(nullptr, c.line, result, error);
      EXPECT_EQ(ok, c.ok) << c.line << " -> " << error;
      if (!c.ok) {
        EXPECT_EQ(error, c.error) << c.line;
        continue;
      }
      EXPECT_EQ(result.command_text, c.command_text) << c.line;
      if (c.first != "-") {
        Amount expected;
        ASSERT_TRUE(Amount::Parse(c.first, expected));
        EXPECT_EQ(result.first_amount, expected) << c.line;
      }
    }
  }
  testing::SettingsHome home_;
};

// A kind needs at least 16 characters after codes 0 to 32 are trimmed, plus a known uppercase
// first letter. A device command string is not an FPrint line.
TEST_F(FPrintTest, LineKindNeedsSixteenCharactersAndAKnownLetter) {
  EXPECT_FALSE(FPrintLineKind("S,1,______,_,__").has_value());   // 15
  EXPECT_EQ(FPrintLineKind("S,1,______,_,__;"), 'S');
  EXPECT_EQ(FPrintLineKind("\x01  Sxxxxxxxxxxxxxxx\r\n"), 'S');  // control characters trimmed
  EXPECT_FALSE(FPrintLineKind("s,1,______,_,__;").has_value());
  EXPECT_FALSE(FPrintLineKind("58,+1*1.000@5.00$0").has_value());
  std::string error;
  FPrintConversion result;
  EXPECT_FALSE(ConvertFPrintLine(nullptr, "S,1,_", result, error));
  EXPECT_EQ(error, "Comanda FPrint prea scurta (min 16): S,1,_");
}

// Payment mode 0 becomes device mode 3, 3 becomes 4, 7 becomes 3 and 8 becomes 9. A zero amount in
// mode 0 yields a bare "53,". Percent subtotal discounts give the signed percent (1;10 → −10).
// Amount types add an offset of 1000000 (3;2.00 → −1000002), which receipt_checks.cc removes
// again. Cash type 1 negates the value, and type 0 keeps its text. Text fields join only when a
// third field exists ("AB;CD;" → ABCD), and "@$" becomes ';'.
TEST_F(FPrintTest, PaymentsSubtotalsCashAndTexts) {
  Check({
      {"T,1,______,_,__;0;5.00;;;;", "53,\t3\b5.00", true, "", "5"},
      {"T,1,______,_,__;0;0;;;;", "53,"},
      {"T,1,______,_,__;", "53,"},
      {"T,1,______,_,__;3;0;;;;", "53,\t4\b0"},
      {"T,1,______,_,__;7;1.50", "53,\t3\b1.50", true, "", "1.5"},
      {"T,1,______,_,__;8;2", "53,\t9\b2", true, "", "2"},
      {"T,1,______,_,__;x;2", "", false, "ConvertFPrintTotalLine| IdMetoda nu este valid (x)"},
      {"T,1,______,_,__;0;-2", "", false, "ConvertFPrintTotalLine| Valoare Plata  nu este valid (-2)"},
      {"T,1,______,_,__;4;;;;;", "51,10,0"},
      {"T,1,______,_,__;4;;;;;|C,1,______,_,__;3;2.00;;;;", "51,10,-1000002", true, "", "-1000002"},
      {"L,1,______,_,__;;;;;;|C,1,______,_,__;1;10;;;;", "51,10,-10", true, "", "-10"},
      {"L,1,______,_,__;;;;;;|C,1,______,_,__;0;5;;;;", "51,10,5", true, "", "5"},
      {"L,1,______,_,__;;;;;;|C,1,______,_,__;2;1.5;;;;", "51,10,1000001.5", true, "", "1000001.5"},
      {"L,1,______,_,__;;;;;;|C,1,______,_,__;1;0.00;;;;", "51,10,0"},
      {"I,1,______,_,__;1;12.50;;;;", "70,-12.5", true, "", "99"},
      {"I,1,______,_,__;0;12.50;;;;", "70,12.50", true, "", "99"},
      {"I,1,______,_,__;1;12,50;;;;", "", false, "ConvertFPrintCashInOutLine| Valoare nu este valida (12,50)"},
      {"I,1,______,_,__;1", "", false,
       "ConvertFPrintCashInOutLine| Asteptare min 2 parametrii dar 1 gasiti \n(1\r\n)"},
      {"P,1,______,_,__;Multumim;;;;;", "54,Multumim[\\t]", true, "", "99"},
      {"P,1,______,_,__;AB;CD", "54,AB[\\t]", true, "", "99"},
      {"P,1,______,_,__;AB;CD;", "54,ABCD[\\t]", true, "", "99"},
      {"P,1,______,_,__;a@$b", "54,a;b[\\t]", true, "", "99"},
      {"P,1,______,_,__", "", false, "Comanda FPrint prea scurta (min 16): P,1,______,_,__"},
      {"P,1,______,_,__;", "", false, "ConvertFPrintLineText| Asteptare min 1 parametrii dar 0 gasiti \n()"},
      {"K,1,______,_,__; RO123456 ;;;;;", "57,RO123456", true, "", "99"},
      {"X,1,______,_,__;anything", "69,3", true, "", "99"},
      {"Z,1,______,_,__;0;", "69,3", true, "", "99"},
      {"Z,1,______,_,__;1;", "69,1N", true, "", "99"},
      {"Z,1,______,_,__;2;", "", false, "Raportul cu codul 2 nu este recunoscut"},
      {"H,1,______,_,__;whatever", "", true, "", "99"},
      {"C,1,______,_,__;1;10;;;;", "", true, "", "99"},
  });
}

// Fifty two-byte characters are cut to 42 characters (84 bytes), so the cut counts characters
// rather than bytes.
TEST_F(FPrintTest, TextLongerThanTheReceiptWidthIsCutByCharacters) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "\xC8\x99";  // ș, two bytes each
  FPrintConversion result;
  std::string error;
  ASSERT_TRUE(ConvertFPrintLine(nullptr, "P,1,______,_,__;" + text + ";;;;;", result, error));
  std::string expected = "54,";
  for (int i = 0; i < 42; ++i) expected += "\xC8\x99";
  EXPECT_EQ(result.command_text, expected + "[\\t]");
}

// Values are read as hundredths, so 550 is 5.50. A zero payment is printed as 0.00 instead of a
// bare "53,". Percentage discounts stay as written.
TEST_F(FPrintTest, DividedValuesAreHundredthsExceptPercentages) {
  DivideBy100(true);
  Check({
      {"T,1,______,_,__;0;550;;;;", "53,\t3\b5.50", true, "", "5.5"},
      {"T,1,______,_,__;0;0;;;;", "53,\t3\b0.00"},
      {"I,1,______,_,__;1;1250;;;;", "70,-12.5", true, "", "99"},
      {"L,1,______,_,__;;;;;;|C,1,______,_,__;3;150;;;;", "51,10,-1000001.5", true, "", "-1000001.5"},
      {"L,1,______,_,__;;;;;;|C,1,______,_,__;1;10;;;;", "51,10,-10", true, "", "-10"},
  });
}

// The type is trimmed and must be a whole number from 0 to 3. The value loses its sign and gets
// two decimals ("-2.5" → "2.50").
TEST_F(FPrintTest, DiscountPartRules) {
  struct Case {
    std::vector<std::string> fields;
    bool ok;
    int type;
    std::string value;
    std::string error;
  } cases[] = {
      {{"1", "10"}, true, 1, "10", ""},
      {{" 3 ", "-2.5"}, true, 3, "2.50", ""},
      {{"4", "1"}, false, 0, "", "GetDiscountTypeAndValueFromFprintLine| TipDiscount nu este valid (4)"},
      {{"10", "1"}, false, 0, "", "GetDiscountTypeAndValueFromFprintLine| TipDiscount nu este valid (10)"},
      {{"1.5", "1"}, false, 0, "", "GetDiscountTypeAndValueFromFprintLine| TipDiscount nu este valid (1.5)"},
      {{"-1", "1"}, false, 0, "", "GetDiscountTypeAndValueFromFprintLine| TipDiscount nu este valid (-1)"},
      {{"1", "x"}, false, 0, "", "GetDiscountTypeAndValueFromFprintLine| ValoareDiscount nu este valid (x)"},
      {{"1"}, false, 0, "", "GetDiscountTypeAndValueFromFprintLine| Asteptare min 2 parametrii dar 1 gasiti \n(1\r\n)"},
  };
  for (const auto& c : cases) {
    Discount discount;
    std::string error;
    EXPECT_EQ(GetDiscountTypeAndValueFromFprintLine(c.fields, discount, error), c.ok) << c.fields[0];
    if (c.ok) {
      EXPECT_EQ(discount.type, c.type);
      EXPECT_EQ(discount.value, c.value);
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
}

// The tag may follow other text. Amounts are split by '*', and the third defaults to zero. A
// single amount, or a non-number, yields nothing.
TEST_F(FPrintTest, ExtraInfoNeedsTwoOrThreeAmounts) {
  auto info = ParseExtraInfo("x\r\n{ExtraInfo} 1.5*10.25*0.01");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->correction, Amount::FromTenThousandths(15000));
  EXPECT_EQ(info->base, Amount::FromTenThousandths(102500));
  EXPECT_EQ(info->remainder, Amount::FromTenThousandths(100));
  EXPECT_EQ(ParseExtraInfo("{ExtraInfo}1*2")->remainder, Amount{});
  EXPECT_FALSE(ParseExtraInfo("{ExtraInfo}1").has_value());
  EXPECT_FALSE(ParseExtraInfo("{ExtraInfo}1*b").has_value());
  EXPECT_FALSE(ParseExtraInfo("no tag 1*2").has_value());
}

// Percent matching accepts a comma and spaces, and 0% maps to index 5; an unknown rate gives −1.
// CheckVatIndex rejects 0, 4, and anything from 7 upwards.
TEST_F(FPrintTest, VatIndexFromPercentAndItsChecks) {
  EXPECT_EQ(VatIndexForPercent("19%"), 1);
  EXPECT_EQ(VatIndexForPercent(" 9,00 % "), 2);
  EXPECT_EQ(VatIndexForPercent("0%"), 5);
  EXPECT_EQ(VatIndexForPercent("21%"), -1);
  EXPECT_EQ(VatIndexForPercent("abc"), -1);
  struct Case {
    const char* index;
    const char* error;  // nullptr: accepted
  } cases[] = {{"5", nullptr}, {"6", nullptr}, {"1", nullptr}, {"3", nullptr},
               {"4", "Cota TVA 4 este inactiva"}, {"0", "Index Cota cu idex 0 nu exista"},
               {"7", "Index Cota TVA prea mare, maxim 7"}, {"8", "Index Cota TVA prea mare, maxim 7"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(CheckVatIndex(c.index, error), c.error == nullptr) << c.index;
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
}

// The three-text line becomes three lines. The one-text line and the two-field line are kept as
// they are. The 60-character text wraps into lines of 28, 28 and 4.
TEST_F(FPrintTest, TextPassesSplitAndWrap) {
  std::vector<std::string> lines = {
      "S,1,______,_,__;Apa;1;1;1;0;1;0;0;BUC",
      "P,1,______,_,__;Unu;Doi;Trei;;",
      "P,1,______,_,__;Unu;;;;",
      "P,1,______,_,__;" + std::string(60, 'x') + ";;;;;",
      "P,1,______,_,__;AB;CD",
  };
  SplitTextLines(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "S,1,______,_,__;Apa;1;1;1;0;1;0;0;BUC",
                       "P,1,______,_,__;Unu;;;;;",
                       "P,1,______,_,__;;Doi;;;;",
                       "P,1,______,_,__;;;Trei;;;",
                       "P,1,______,_,__;Unu;;;;",
                       "P,1,______,_,__;" + std::string(28, 'x') + ";;;;;",
                       "P,1,______,_,__;" + std::string(28, 'x') + ";;;;;",
                       "P,1,______,_,__;" + std::string(4, 'x') + ";;;;;",
                       "P,1,______,_,__;AB;CD",
                   }));
}

// The first discount has no target and stays alone. The next two both join the sale, since a
// payment is not a target. The last joins the bare 'L' subtotal, and no line is removed.
TEST_F(FPrintTest, DiscountLinesAttachToTheLatestSaleOrSubtotal) {
  std::vector<std::string> lines = {
      "C,1,______,_,__;1;5;;;;",  // nothing before it: stays alone
      "S,1,______,_,__;Paine;2.50;2;1;0;1;0;0;BUC",
      "C,1,______,_,__;1;10;;;;",
      "T,1,______,_,__;0;5.00;;;;",
      "C,1,______,_,__;3;1;;;;",  // a payment is no target: still the sale
      "L,1,______,_,__;",
      "C,1,______,_,__;1;2;;;;",
  };
  AttachDiscountLines(lines);
  EXPECT_EQ(lines[1], "S,1,______,_,__;Paine;2.50;2;1;0;1;0;0;BUC;|C,1,______,_,__;1;10;;;;|C,1,______,_,__;3;1;;;;");
  EXPECT_EQ(lines[5], "L,1,______,_,__;|C,1,______,_,__;1;2;;;;");
  EXPECT_EQ(lines[0], "C,1,______,_,__;1;5;;;;");
  EXPECT_EQ(lines.size(), 7u);
}

}  // namespace
}  // namespace tarvo
