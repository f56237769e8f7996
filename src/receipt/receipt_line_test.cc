#include "receipt/receipt_line.h"

#include <gtest/gtest.h>

#include "config/testing/settings_home.h"
#include "device/catalogue.h"
#include "receipt/article_store.h"
#include "receipt/vat_rates.h"

namespace tarvo {
namespace {

const std::string kSale = "S,1,______,_,__;";

// Lines whose conversion needs no device: the store knows the article sold.
class ReceiptLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    BuildCatalogue();
    TheVatRates().SetForTest({"19.00", "9.00", "5.00", "100.02"});
    ArticleStore& store = TheArticleStore();
    store.Clear();
    store.SetUnits({{1, "BUC", 3}});
    store.SetDepartments({{1, "Dept.1", "A", 1}});
    store.SetArticles({{12, "PAINE", 1}});
  }
  void TearDown() override {
    TheArticleStore().Clear();
    TheVatRates().ResetForTest();
    home_.ReleaseSettings();
  }
  testing::SettingsHome home_;
};

TEST_F(ReceiptLineTest, FPrintLinesAreConvertedBeforeTheyBuildAndCommandTextsPassAsTheyAre) {
  struct Case {
    std::string line;
    int code;
    std::string first_input;
    std::string first_amount;
  } cases[] = {
      // "^" is text in a converted line, and a separator in a command text.
      {"P,1,______,_,__;Cafea^mare;;;;;", 54, "Cafea^mare", "0"},
      {"95,5^7", 95, "5", "0"},
      // Control bytes go before the conversion: the 0x08 would split the text.
      {"P,1,______,_,__;Ca\x1b" "fea\x08\x07 mare\x01;;;;;", 54, "Cafea mare", "0"},
      {kSale + "Paine;2.50;2;1;0;1;0;0;BUC", 58, "+12*2.000,0@2.50$0", "5"},
      {"Z,1,______,_,__;1;", 69, "1N", "0"},
      {"H,1,______,_,__;", kSkipCommandCode, "", "0"},
  };
  for (const auto& c : cases) {
    std::string error;
    Amount first, second;
    std::optional<ComandaDatecs> command = BuildReceiptCommand(nullptr, c.line, first, second, error);
    ASSERT_TRUE(command) << c.line << ": " << error;
    EXPECT_EQ(command->code, c.code) << c.line;
    if (!command->inputs.Parameters().empty()) {
      EXPECT_EQ(command->inputs.Parameters()[0].value, c.first_input) << c.line;
    }
    Amount expected;
    ASSERT_TRUE(Amount::Parse(c.first_amount, expected));
    EXPECT_EQ(first, expected) << c.line;
  }
}

TEST_F(ReceiptLineTest, FailuresNameTheLineAsWritten) {
  struct Case {
    std::string line;
    std::string build_error;  // BuildReceiptCommand's text; ProcessReceiptLine's names the line
  } cases[] = {
      {kSale + "Paine;-5;-1;1;0;1;0;0;BUC", "Cantitatea si Pretul sunt negative"},
      // Converted, then too many values for the command it became.
      {"P,1,______,_,__;a[\\t]b;;;;;",
       "Input fiscal_text  CommandParameterList::ParameterWithIndex Index:1 and MaxIndex=0"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(BuildReceiptCommand(nullptr, c.line, error)) << c.line;
    EXPECT_EQ(error, c.build_error) << c.line;
    std::optional<ComandaDatecs> command;
    // Nothing reaches a device: the configured port is never opened.
    EXPECT_FALSE(ProcessReceiptLine(nullptr, c.line, command, nullptr, error)) << c.line;
    EXPECT_EQ(error, "ProcessLine| " + c.line + " Error:" + c.build_error) << c.line;
  }
}

}  // namespace
}  // namespace tarvo
