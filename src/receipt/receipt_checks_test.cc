/*
 * Tests the checks that prepare a receipt before it is printed: payments against the sales total
 * (with and without auto-correction), commands refused inside an open receipt, how subtotal
 * discounts are rewritten, a cash withdrawal checked against the drawer of a simulated device, and
 * how a client fiscal code is found in free text and in receipt files. SetUp loads the settings,
 * builds the catalogue and seeds the VAT rates and the article store, and TearDown clears them
 * again, so each test starts from the same state. Prepare changes the vector of lines in place,
 * and the tests then compare it with what should print.
 */
#include <gtest/gtest.h>

#include "common/temp_dir.h"
#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "device/catalogue.h"
#include "device/serial_port.h"
#include "device/testing/devsim_process.h"
#include "receipt/article_store.h"
#include "receipt/fprint.h"
#include "receipt/fprint_passes.h"
#include "receipt/receipt_run.h"
#include "receipt/vat_rates.h"

namespace tarvo {
namespace {

// Prefix of a sale line for the article "Paine". Sale appends the fields named in the trailing
// comment.
const std::string kPaine = "S,1,______,_,__;Paine;";  // + price;quantity;1;0;1;0;0;BUC
// For example, Sale("20") gives kPaine + "20;1;1;0;1;0;0;BUC". The quantity defaults to "1".
std::string Sale(const std::string& price, const std::string& quantity = "1") {
  return kPaine + price + ";" + quantity + ";1;0;1;0;0;BUC";
}
// The method and the amount are the only fields that vary. The first case's comment shows that
// method "0" is a cash payment.
std::string Pay(const std::string& method, const std::string& amount) {
  return "T,1,______,_,__;" + method + ";" + amount + ";;;;";
}

class ReceiptChecksTest : public ::testing::Test {
 protected:
  // An ASSERT inside SetUp stops the test before any check runs if the settings cannot be loaded.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    BuildCatalogue();
    TheVatRates().SetForTest({"19.00", "9.00", "5.00", "100.02"});
    TheArticleStore().SetUnits({{1, "BUC", 3}});
    TheArticleStore().SetDepartments({{1, "Dept.1", "A", 1}});
    // Article 12 "PAINE" is known to the store, so sale lines for "Paine" convert without
    // programming an article. These tests can therefore pass a null port.
    TheArticleStore().SetArticles({{12, "PAINE", 1}});
  }
  void TearDown() override {
    TheArticleStore().Clear();
    TheVatRates().ResetForTest();
    home_.ReleaseSettings();
  }
  // The lines are both input and output. Discount lines are attached first, then PrepareReceipt
  // checks and rewrites them. The port is null unless a test supplies a device.
  PrepareResult Prepare(std::vector<std::string>& lines, bool auto_correct = false, Tserial* port = nullptr) {
    AttachDiscountLines(lines);
    return PrepareReceipt(port, lines, auto_correct);
  }
  testing::SettingsHome home_;
};

TEST_F(ReceiptChecksTest, PaymentsMustMatchTheProducts) {
  // Among the cases, a card payment of 10.40 on a 10.00 sale is accepted with auto-correction and
  // rewritten to 10.00, while 10.60 is rejected. Without auto-correction even 10.01 is rejected. A
  // cash payment of 15.00 on 15.33 of sales is rewritten to 15.33. A zero card payment becomes the
  // full 7.50.
  struct Case {
    std::vector<std::string> lines;
    bool auto_correct;
    std::string error;               // empty: accepted
    std::vector<std::string> after;  // the lines as they will print (empty: unchanged)
  } cases[] = {
      {{Sale("20"), Pay("0", "50")}, false, "", {}},  // one cash payment: change given
      {{Sale("20"), Pay("0", "30"), Pay("0", "20")}, false, "Suma Produselor este: 20 dar suma de plata: 50", {}},
      {{Sale("20"), Pay("1", "10"), Pay("0", "0")}, false, "", {}},  // the device takes the rest
      {{Sale("10"), Pay("1", "10.40")}, true, "", {Sale("10"), "53,\t1\b10.00"}},
      {{Sale("10"), Pay("1", "10.60")}, true, "Suma Produselor este: 10 dar suma de plata: 10.6", {}},
      {{Sale("10"), Pay("1", "10.01")}, false, "Suma Produselor este: 10 dar suma de plata: 10.01", {}},
      {{Sale("10"), Pay("0", "10.40")}, true, "", {}},
      {{Sale("10"), Sale("5.33"), Pay("0", "15.00")}, true, "", {Sale("10"), Sale("5.33"), "53,\t3\b15.33"}},
      {{Sale("10"), Pay("1", "10"), Pay("0", "0")}, false, "", {Sale("10"), Pay("1", "10")}},
      {{Sale("7.5"), Pay("1", "0")}, false, "", {Sale("7.5"), "53,\t1\b7.50"}},
      {{Sale("7.5")}, false, "", {}},  // no payment at all: closing pays in cash
  };
  // Each case works on a copy, so c.lines stays intact as the expected result when a case leaves
  // the lines unchanged.
  for (auto& c : cases) {
    std::vector<std::string> lines = c.lines;
    PrepareResult result = Prepare(lines, c.auto_correct);
    EXPECT_EQ(result.ok, c.error.empty()) << c.error << " / " << result.error;
    if (!c.error.empty()) {
      EXPECT_EQ(result.error, c.error);
      // In every rejected case the last line is the payment that makes the sum wrong, so the
      // reported index is the last one.
      EXPECT_EQ(result.index, static_cast<int>(lines.size()) - 1);
      continue;
    }
    // An empty after list means the prepared lines must equal the input exactly.
    EXPECT_EQ(lines, c.after.empty() ? c.lines : c.after);
  }
}

TEST_F(ReceiptChecksTest, CommandsThatCannotRunInsideAReceipt) {
  // The cash-in line sits after a sale, that is, inside an open receipt, so it is refused at index
  // 1. The same line placed before the sale passes.
  std::vector<std::string> lines = {Sale("5"), "I,1,______,_,__;0;10;;;;", Pay("0", "5")};
  PrepareResult result = Prepare(lines);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Comanda :receipt_CashIn_CashOut nu este permisa pe un bon deschis");
  EXPECT_EQ(result.index, 1);
  EXPECT_EQ(result.offending_line, "I,1,______,_,__;0;10;;;;");

  std::vector<std::string> deposit_first = {"I,1,______,_,__;0;10;;;;", Sale("5"), Pay("0", "5")};
  EXPECT_TRUE(Prepare(deposit_first).ok);

  // Command code 255 is not in the catalogue. "70,abc" fails on its amount instead.
  std::vector<std::string> unknown = {Sale("5"), "255,1"};
  result = Prepare(unknown);
  EXPECT_EQ(result.error, "CommandWithCommandCode| Command Code:255 not found");
  std::vector<std::string> bad_cash = {"70,abc"};
  EXPECT_EQ(Prepare(bad_cash).error, "Cash IN/OUT amount is invalid");
}

// The subtotal is 10.00, and 33.3 % of it is exactly 3.33. The absolute discount is therefore
// replaced by a percent one, joined with "|" to the line that takes the subtotal's place.
TEST_F(ReceiptChecksTest, AbsoluteSubtotalDiscountBecomesAPercentWhenExact) {
  std::vector<std::string> lines = {Sale("6"), Sale("4"), "L,1,______,_,__;", "C,1,______,_,__;3;3.33;;;;",
                                    Pay("0", "6.67")};
  PrepareResult result = Prepare(lines);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(lines[2], "T,1,______,_,__;4;;;;;|C,1,______,_,__;1;-33.3;;;;");
}

TEST_F(ReceiptChecksTest, InexactSubtotalDiscountIsSpreadOverTheSales) {
  // 1.00 off 300.00 is 0.33 %, which gives back 0.99: the amount is spread,
  // 0.33 per line, and the last line carries the missing 0.01.
  std::vector<std::string> lines = {Sale("100"), Sale("100"), Sale("100"), "L,1,______,_,__;",
                                    "C,1,______,_,__;3;1.00;;;;", Pay("0", "299")};
  PrepareResult result = Prepare(lines);
  ASSERT_TRUE(result.ok) << result.error;
  // There were six lines and five remain, because the subtotal line was removed.
  ASSERT_EQ(lines.size(), 5u);  // the subtotal line is gone
  // Each sale carries an ExtraInfo suffix for its share. Only the third sale also carries the
  // -0.01 remainder.
  EXPECT_EQ(lines[0], Sale("100") + "\r\n{ExtraInfo}-1*300");
  EXPECT_EQ(lines[2], Sale("100") + "\r\n{ExtraInfo}-1*300*-0.01");
  EXPECT_EQ(lines[3], "C,1,______,_,__;3;1.00;;;;");
}

TEST_F(ReceiptChecksTest, WithdrawalIsCheckedAgainstTheDrawer) {
  // The drawer is patched to 8050, which the error reports as 80.50 lei. A request for 100 is
  // therefore refused, and exactly 80.50 is allowed.
  testing::DevSimProcess sim(TARVO_DEVSIM_PATH);
  ASSERT_TRUE(sim.Started());
  ASSERT_TRUE(sim.Control({{"op", "patch_state"}, {"patch", {{"cash", 8050}}}})["ok"].get<bool>());
  Tserial port;
  ASSERT_EQ(port.Open(sim.Link(), 115200), OpenResult::kOpened);
  std::vector<std::string> lines = {"I,1,______,_,__;1;100;;;;"};
  PrepareResult result = Prepare(lines, false, &port);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Numerar insuficient in casa ( 80.50lei ) dar solicitati ( 100.00lei )");
  std::vector<std::string> smaller = {"I,1,______,_,__;1;80.50;;;;"};
  EXPECT_TRUE(Prepare(smaller, false, &port).ok);
}

TEST(ReceiptCif, ExtractsTheCodeFromFreeText) {
  struct Case {
    const char* text;
    const char* code;
  } cases[] = {{"CUI: RO 123 456 78", "RO12345678"}, {"CUI RO1234", "RO1234"}, {"CUI 12-3456789", "3456789"},
               {"P,1,______,_,__;CIF: 18547290;;;;;", "18547290"}, {"fara cod", ""}};
  for (const auto& c : cases) EXPECT_EQ(ExtractCif(c.text), c.code) << c.text;
}

TEST(ReceiptCif, FoundOnlyAfterTheMarkerInAFileThatSells) {
  TempDir dir;
  // The marker ends one P line and the code stands on the next one. no_sale.bon has a code but no
  // sale line. lower.bon uses a lowercase marker.
  dir.Write("a.bon", Sale("5") + "\r\nP,1,______,_,__;Client SC X SRL CUI:;;;;;\r\nP,1,______,_,__;RO 123456;;;;;\r\n");
  dir.Write("no_sale.bon", "P,1,______,_,__;CUI RO123456;;;;;\r\n");
  dir.Write("lower.bon", Sale("5") + "\r\nP,1,______,_,__;cui RO123456;;;;;\r\n");
  std::string code;
  EXPECT_TRUE(FindClientCifInFile((dir.path() / "a.bon").string(), "CUI", code));
  EXPECT_EQ(code, "RO123456");
  EXPECT_FALSE(FindClientCifInFile((dir.path() / "no_sale.bon").string(), "CUI", code));
  // The line is upper-cased before the marker is searched for, but the marker itself is not. A
  // lowercase marker therefore never matches.
  EXPECT_FALSE(FindClientCifInFile((dir.path() / "lower.bon").string(), "cui", code));  // marker as stored
  EXPECT_FALSE(FindClientCifInFile((dir.path() / "missing.bon").string(), "CUI", code));
}

}  // namespace
}  // namespace tarvo
