/*
 * Checks ConvertFPrintLine on sale ('S') lines against an in-memory article store and a fixed VAT
 * rate table, with no device port. Every article that a passing case uses is already in the store.
 * Each case gives either the expected command text with its first and second amounts, or the exact
 * error message. Together the cases show how discounts, negative quantities, VAT indexes, units,
 * the DivideValuesBy100 setting and ExtraInfo shares shape the result. The last test runs
 * AttachDiscountLines over a small receipt and then converts each line in turn.
 */
#include <gtest/gtest.h>

#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "receipt/article_store.h"
#include "receipt/fprint.h"
#include "receipt/fprint_passes.h"
#include "receipt/vat_rates.h"

namespace tarvo {
namespace {

// Sale lines of articles the store already knows: no device is needed.
class FPrintSaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    // There are four rates, and the cases below expect index 4 to be reported as inactive.
    TheVatRates().SetForTest({"19.00", "9.00", "5.00", "100.02"});
    ArticleStore& store = TheArticleStore();
    store.Clear();
    store.SetUnits({{1, "BUC", 3}, {2, "KG", 3}});
    // The cases show that department and unit pick the article. VAT index 2 selects article 14 in
    // department 2. A "kg" unit selects article 15 in department 6. Index 5, or a 0% rate, selects
    // article 13 in department 5.
    store.SetDepartments({{1, "Dept.1", "A", 1}, {2, "Dept.2", "B", 1}, {5, "Dept.5", "", 1}, {6, "Dept.6", "A", 2}});
    // Article 16 has a 72-character name, and a sale line with a 100-character name still resolves
    // to it.
    store.SetArticles({{12, "PAINE", 1}, {13, "PAINE", 5}, {14, "PAINE", 2}, {15, "PAINE", 6},
                       {16, std::string(72, 'N'), 1}});
  }
  void TearDown() override {
    TheArticleStore().Clear();
    TheVatRates().ResetForTest();
    home_.ReleaseSettings();
  }

  struct Case {
    std::string line;
    std::string command_text;
    // An empty value is compared as 0, so a zero-price line that converts to nothing is checked
    // against zero amounts.
    std::string first = "";   // expected first amount
    std::string second = "0";
    std::string error = "";   // set: the conversion fails with it
  };
  void Check(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      FPrintConversion result;
      std::string error;
      bool ok = ConvertFPrintLine(nullptr, c.line, result, error);
      if (!c.error.empty()) {
        EXPECT_FALSE(ok) << c.line;
        EXPECT_EQ(error, c.error) << c.line;
        continue;
      }
      ASSERT_TRUE(ok) << c.line << ": " << error;
      EXPECT_EQ(result.command_text, c.command_text) << c.line;
      Amount first, second;
      ASSERT_TRUE(Amount::Parse(c.first.empty() ? "0" : c.first, first));
      ASSERT_TRUE(Amount::Parse(c.second, second));
      EXPECT_EQ(result.first_amount, first) << c.line << " first " << result.first_amount.Plain();
      EXPECT_EQ(result.second_amount, second) << c.line << " second " << result.second_amount.Plain();
    }
  }
  testing::SettingsHome home_;
};

const std::string kSale = "S,1,______,_,__;";
// It starts with ';' so the sale's ninth field ends before the discount part, the same join that
// AttachDiscountLines makes.
const std::string kDiscount = ";|C,1,______,_,__;";

// Worked numbers: 2.50 × 2 = 5.00. A 10% discount (type 1) gives −0.50 and 4.5; a 10% markup (type
// 0) gives +0.50 and 5.5; an amount markup of 1 (type 2) gives 6; an amount discount of 1.5 (type
// 3) gives 3.5. Percent types leave the field before '@' empty, while amount types put 0 there. A
// 0.00 discount reads as none. 3.33 × 0.125 = 0.41625, which rounds to 0.42. A negative quantity
// with a positive price becomes quantity 1 at the negated price.
TEST_F(FPrintSaleTest, PricesQuantitiesAndDiscounts) {
  Check({
      {kSale + "Paine;2.50;2;1;0;1;0;0;BUC" + kDiscount + "1;10;;;;", "58,+12*2.000,@2.50$-0.50", "4.5"},
      {kSale + "paine;2.50;2;1;0;1;0;0;BUC" + kDiscount + "0;10;;;;", "58,+12*2.000,@2.50$0.50", "5.5"},
      {kSale + "Paine;2.50;2;1;0;1;0;0;BUC" + kDiscount + "2;1;;;;", "58,+12*2.000,0@2.50$1", "6"},
      {kSale + "Paine;2.50;2;1;0;1;0;0;BUC" + kDiscount + "3;1.5;;;;", "58,+12*2.000,0@2.50$-1.5", "3.5"},
      {kSale + "Paine;2.50;2;1;0;1;0;0;BUC" + kDiscount + "1;0.00;;;;", "58,+12*2.000,0@2.50$0", "5"},
      {kSale + "Paine;3.33;0.125;1;0;1;0;0;BUC", "58,+12*0.125,0@3.33$0", "0.42"},
      {kSale + "Paine;5;-1;1;0;1;0;0;BUC", "58,+12*1.000,0@-5.00$0", "-5"},
      {kSale + "Paine;-5;-1;1;0;1;0;0;BUC", "", "", "0", "Cantitatea si Pretul sunt negative"},
      {kSale + "Paine;2.50;0;1;0;1;0;0;BUC", "", "", "0", "ConvertFPrintSaleLine| Cantitate produs invalida (0.000)"},
      {kSale + "Apa;0;1;1;0;1;0;0;BUC", ""},
      {kSale + "Apa;0;x;-1;0;y;0;0;BUC", ""},  // a zero price skips before anything else is read
      {kSale + "Paine;x;1;1;0;1;0;0;BUC", "", "", "0", "SLine| PretProdus nu este valid (x)"},
      {kSale + "Paine;1;1,5;1;0;1;0;0;BUC", "", "", "0", "SLine| CantProdus nu este valid (1,5)"},
      {kSale + "Paine;1;1;-1;0;1;0;0;BUC", "", "", "0", "SLine| DepartamentProdus nu este valid (-1)"},
      {kSale + "Paine;1;1;1;0;1;0;0", "", "", "0",
       "SLine| Asteptare min 9 parametrii dar 8 gasiti \n(Paine\r\n1\r\n1\r\n1\r\n0\r\n1\r\n0\r\n0\r\n)"},
  });
}

// 19% and 0% are looked up in the rate table. A blank unit falls back to the default unit. Indexes
// 0 and 8, the inactive index 4, an unknown rate and a non-number each fail with their own
// message.
TEST_F(FPrintSaleTest, VatIndexSelectsTheDepartment) {
  Check({
      {kSale + "Paine;1;1;1;0;2;0;0;BUC", "58,+14*1.000,0@1.00$0", "1"},
      {kSale + "Paine;1;1;1;0;7;0;0;BUC", "58,+13*1.000,0@1.00$0", "1"},    // 7 is read as 5
      {kSale + "Paine;1;1;1;0;19%;0;0;BUC", "58,+12*1.000,0@1.00$0", "1"},
      {kSale + "Paine;1;1;1;0;0%;0;0;BUC", "58,+13*1.000,0@1.00$0", "1"},
      {kSale + "Paine;1;1;1;0;1;0;0;kg", "58,+15*1.000,0@1.00$0", "1"},
      {kSale + "Paine;1;1;1;0;1;0;0;CUTIE", "58,+12*1.000,0@1.00$0", "1"},  // no such unit: BUC
      {kSale + "Paine;1;1;1;0;1;0;0; ", "58,+12*1.000,0@1.00$0", "1"},      // default unit "buc"
      {kSale + "Paine;1;1;1;0;8;0;0;BUC", "", "", "0", "Index Cota TVA prea mare, maxim 7"},
      {kSale + "Paine;1;1;1;0;0;0;0;BUC", "", "", "0", "Index Cota cu idex 0 nu exista"},
      {kSale + "Paine;1;1;1;0;4;0;0;BUC", "", "", "0", "Cota TVA 4 este inactiva"},
      {kSale + "Paine;1;1;1;0;21%;0;0;BUC", "", "", "0", "SLine| CotaTVAProdus nu a fost gasita (21%)"},
      {kSale + "Paine;1;1;1;0;A;0;0;BUC", "", "", "0", "SLine| CotaTVAProdus nu este valida (A)"},
      {kSale + std::string(100, 'n') + ";1;1;1;0;1;0;0;BUC", "58,+16*1.000,0@1.00$0", "1"},
  });
}

// After ResetForTest no rate table is loaded, and every sale, even one naming the unknown 21%,
// lands on article 13 in department 5.
TEST_F(FPrintSaleTest, BeforeAnyVatReadEverySaleUsesIndexFive) {
  TheVatRates().ResetForTest();
  Check({{kSale + "Paine;1;1;1;0;1;0;0;BUC", "58,+13*1.000,0@1.00$0", "1"},
         {kSale + "Paine;1;1;1;0;21%;0;0;BUC", "58,+13*1.000,0@1.00$0", "1"}});
}

// With the setting on, 250 reads as 2.50 and an amount discount of 150 reads as 1.50, while a
// percentage of 10 stays 10.
TEST_F(FPrintSaleTest, HundredthsApplyToPricesAndAmountDiscountsOnly) {
  Settings::Find("DivideValuesBy100")->SetBoolValue(true);
  Check({
      {kSale + "Paine;250;2;1;0;1;0;0;BUC" + kDiscount + "3;150;;;;", "58,+12*2.000,0@2.50$-1.5", "3.5"},
      {kSale + "Paine;250;2;1;0;1;0;0;BUC" + kDiscount + "1;10;;;;", "58,+12*2.000,@2.50$-0.50", "4.5"},
  });
}

// In the second case, the 10% discount first brings the line to 4.50. Its share of −1 over a base
// of 9 is then −0.50, so the command carries −1.00 in all and the amount is 4.
TEST_F(FPrintSaleTest, ExtraInfoShareJoinsTheDiscount) {
  // The receipt checks spread a correction of 1.00 over a base of 10.00: this
  // line of 5.00 takes half, plus a remainder of 0.01.
  Check({
      {kSale + "Paine;2.50;2;1;0;1;0;0;BUC\r\n{ExtraInfo}1*10*0.01", "58,+12*2.000,0@2.50$0.51", "5.51", "0.51"},
      {kSale + "Paine;2.50;2;1;0;1;0;0;BUC" + kDiscount + "1;10;;;;\r\n{ExtraInfo}-1*9", "58,+12*2.000,@2.50$-1.00",
       "4", "-0.5"},
      {kSale + "Paine;2.50;2;1;0;1;0;0;BUC\r\n{ExtraInfo}1*0", "58,+12*2.000,0@2.50$0", "5"},  // no base: no share
  });
}

// After AttachDiscountLines the discount line is still in the list and converts to empty text. The
// sale carries the 10% discount, and the mode 0 payment becomes device mode 3.
TEST_F(FPrintSaleTest, TheSpecimenReceiptConvertsLineByLine) {
  std::vector<std::string> lines = {kSale + "Paine;2.50;2;1;0;1;0;0;BUC", "C,1,______,_,__;1;10;;;;",
                                    "P,1,______,_,__;Multumim;;;;;", "T,1,______,_,__;0;5.00;;;;"};
  AttachDiscountLines(lines);
  std::vector<std::string> texts;
  for (const auto& line : lines) {
    FPrintConversion result;
    std::string error;
    ASSERT_TRUE(ConvertFPrintLine(nullptr, line, result, error)) << line << ": " << error;
    texts.push_back(result.command_text);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"58,+12*2.000,@2.50$-0.50", "", "54,Multumim[\\t]", "53,\t3\b5.00"}));
}

}  // namespace
}  // namespace tarvo
