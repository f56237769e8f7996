// The "Cote TVA" tab on a real main loop against the simulator: special
// values both ways, the state machine, validation, a change the device
// accepts and one it refuses.
#include "operations/vat_tab.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "operations/testing/operations_fixture.h"

namespace tarvo {
namespace {

using Exchanges = std::vector<std::pair<int, std::string>>;
using Boxes = std::array<std::string, 4>;

// Special values are shown by name and sent back as their fixed values, while typed rates pass
// only as 0 to 100 and are sent exactly as typed.
TEST(VatValues, SpecialValuesBothWays) {
  struct Shown {
    const char* device;
    const char* shown;
  };
  for (const Shown& c : {Shown{"100.00", "Scutita"}, Shown{" 100.01 ", "Non Taxabila"}, Shown{"100.02", "Inactiva"},
                         Shown{" 19.00", " 19.00"}, Shown{"100.03", "100.03"}}) {
    EXPECT_EQ(VatShownValue(c.device), c.shown) << c.device;
  }
  struct Sent {
    const char* typed;
    bool ok;
    const char* sent;
  };
  for (const Sent& c : {Sent{"Scutita", true, "0.00"}, Sent{" Non Taxabila ", true, "0.00"},
                        Sent{"Inactiva", true, "100.02"}, Sent{"inactiva", false, ""}, Sent{"9%", true, "9"},
                        Sent{"19,5%", true, "19.5"}, Sent{" 5 % ", true, "5"}, Sent{"100", true, "100"},
                        Sent{"0", true, "0"}, Sent{"100,01", false, ""}, Sent{"-1", false, ""},
                        Sent{"x", false, ""}, Sent{"", false, ""}, Sent{"-", false, ""},
                        // The range holds for the value as typed, not for it rounded to four decimals.
                        Sent{"100.00004", false, ""}, Sent{"-0.00004", false, ""}, Sent{"100,000001%", false, ""},
                        Sent{"100.0000", true, "100.0000"}, Sent{"99.99999", true, "99.99999"},
                        Sent{"0.00001", true, "0.00001"}, Sent{"-0", true, "-0"}, Sent{"-0.000", true, "-0.000"},
                        Sent{"0100", true, "0100"}, Sent{"0101", false, ""}, Sent{"1000", false, ""}}) {
    // Preset so that a refused value can be told apart from one that was written; it is checked
    // only when the call succeeds.
    std::string value = "unchanged";
    EXPECT_EQ(VatValueToSend(c.typed, value), c.ok) << c.typed;
    if (c.ok) {
      EXPECT_EQ(value, c.sent) << c.typed;
    }
  }
}

class VatTabTest : public testing::OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    main_.OnMain([&] {
      // The callback counts applied changes on the main thread, and RatesChanged reads that count
      // there.
      tab_ = std::make_unique<VatTab>(main_.loop(), MessageBox(), [this] { ++rates_changed_; });
    });
  }
  // Called by the fixture's TearDown after the main loop has stopped.
  void DestroyWindows() override { tab_.reset(); }

  void SetDeviceRates(const Boxes& rates) {
    ASSERT_TRUE(SimOk({{"op", "set_vat"}, {"rates", {rates[0], rates[1], rates[2], rates[3]}}}));
  }
  VatView View() {
    VatView view;
    main_.OnMain([&] { view = tab_->View(); });
    return view;
  }
  bool WaitIdle() {
    // Waits until neither a read nor a change is running, so each step's device work has ended
    // before the test looks.
    return main_.WaitFor([&] { return !tab_->View().busy; });
  }
  // Runs one action on the main thread and then waits until the tab is idle.
  void Do(const std::function<void(VatTab&)>& action) {
    main_.OnMain([&] { action(*tab_); });
    ASSERT_TRUE(WaitIdle());
  }
  // Fails the test if the box refuses the text, showing the error that was returned.
  void Edit(int index, const std::string& text) {
    std::string error;
    bool ok = false;
    main_.OnMain([&] { ok = tab_->SetBox(index, text, error); });
    ASSERT_TRUE(ok) << error;
  }
  int RatesChanged() {
    int count = 0;
    main_.OnMain([&] { count = rates_changed_; });
    return count;
  }

  std::unique_ptr<VatTab> tab_;
  int rates_changed_ = 0;  // main thread
};

// Rates B to D are read as names, and applying without editing sends their fixed values: 0.00 for
// the two names that map to zero, and the inactive marker unchanged.
TEST_F(VatTabTest, ReadsSpecialValuesByNameAndSendsThemBackUnedited) {
  SetDeviceRates({"19.00", "100.00", "100.01", "100.02"});
  EXPECT_EQ(View().state, VatTabState::kUnread);
  EXPECT_FALSE(View().button1_enabled);
  Do([](VatTab& t) { t.Activate(); });
  VatView shown = View();
  EXPECT_EQ(shown.state, VatTabState::kShown);
  EXPECT_EQ(shown.boxes, (Boxes{"19.00", "Scutita", "Non Taxabila", "Inactiva"}));
  EXPECT_EQ(shown.button1_caption, "Modifica");
  EXPECT_TRUE(shown.button1_enabled);
  EXPECT_FALSE(shown.boxes_editable);

  ClearSimLog();
  Do([](VatTab& t) { t.Activate(); });  // read already: no device access
  EXPECT_TRUE(SimExchanges().empty());
  std::string error;
  bool typed = true;
  main_.OnMain([&] { typed = tab_->SetBox(0, "5", error); });
  EXPECT_FALSE(typed);  // not editable yet

  Do([](VatTab& t) { t.PressButton1(); });
  EXPECT_EQ(View().state, VatTabState::kEditing);
  EXPECT_EQ(View().button1_caption, "Aplica");
  EXPECT_TRUE(SimExchanges().empty());

  Do([](VatTab& t) { t.PressButton1(); });
  // The apply and then the read-back "97,"; the log shows the \b separators as commas.
  EXPECT_EQ(SimExchanges(), (Exchanges{{96, ",19.00,0.00,0.00,100.02"}, {97, ""}}));
  EXPECT_EQ(RatesChanged(), 1);
  VatView after = View();
  EXPECT_EQ(after.state, VatTabState::kShown);
  // After the read-back, the two groups sent as 0.00 show 0.00, and the inactive group still shows
  // its name.
  EXPECT_EQ(after.boxes, (Boxes{"19.00", "0.00", "0.00", "Inactiva"}));
  EXPECT_TRUE(Messages().empty());
}

TEST_F(VatTabTest, ATypedChangeIsSentAsTypedAndReadBack) {
  Do([](VatTab& t) { t.Activate(); });
  Do([](VatTab& t) { t.PressButton1(); });
  Edit(0, "21%");
  Edit(1, "11,5");
  ClearSimLog();
  Do([](VatTab& t) { t.PressButton1(); });
  // "21%" goes out as "21" and "11,5" as "11.5", and the untouched boxes are sent with the values
  // that were read.
  EXPECT_EQ(SimExchanges(), (Exchanges{{96, ",21,11.5,5.00,100.02"}, {97, ""}}));
  // The boxes now hold the device's own text for the new rates.
  EXPECT_EQ(View().boxes, (Boxes{"21.00", "11.50", "5.00", "Inactiva"}));
  EXPECT_EQ(RatesChanged(), 1);
}

// Box 1 holds a valid "100", so checking stops at box 2 and box 3's "abc" is never reached.
TEST_F(VatTabTest, AnInvalidValueIsFocusedAndNothingIsSent) {
  Do([](VatTab& t) { t.Activate(); });
  Do([](VatTab& t) { t.PressButton1(); });
  Edit(1, "100");
  Edit(2, "100,01");
  Edit(3, "abc");
  ClearSimLog();
  Do([](VatTab& t) { t.PressButton1(); });
  VatView view = View();
  EXPECT_EQ(view.focus, 2);  // the first invalid box, after a valid 100
  EXPECT_EQ(view.state, VatTabState::kEditing);
  EXPECT_EQ(Messages(), std::vector<std::string>{"Valoare incorecta"});
  EXPECT_TRUE(SimExchanges().empty());
  EXPECT_EQ(RatesChanged(), 0);
}

// A receipt in the day makes the simulator refuse the change; the message is the device error
// followed by kRefusedSuffix.
TEST_F(VatTabTest, ARefusedChangeKeepsTheTypedValuesAndExplainsTheZ) {
  Do([](VatTab& t) { t.Activate(); });
  Do([](VatTab& t) { t.PressButton1(); });
  Edit(0, "21");
  // The day has a receipt: the device wants a Z report first.
  ASSERT_TRUE(SimOk({{"op", "patch_state"}, {"patch", {{"day", {{"fiscal_receipts", 1}}}}}}));
  Do([](VatTab& t) { t.PressButton1(); });
  VatView view = View();
  EXPECT_EQ(view.state, VatTabState::kEditing);
  EXPECT_EQ(view.boxes[0], "21");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0], "Undefined Error:6 Asigurati-va ca ati listat raportul Z inainte de schimbare.");
  EXPECT_EQ(RatesChanged(), 0);
  // The simulator's stored rate A is still the one it had before the refused change.
  EXPECT_EQ(sim_.State()["vat_rates"][0].get<int>(), 1900);
}

// Enough NAKs make the first read fail, so the tab shows dashes, disables button 1 and shows the
// driver's error.
TEST_F(VatTabTest, AFailedReadShowsDashesUntilTheTabIsActivatedAgain) {
  ASSERT_TRUE(SimOk({{"op", "fault"}, {"kind", "nak"}, {"count", testing::kNaksThatFailAnExchange}}));
  Do([](VatTab& t) { t.Activate(); });
  VatView failed = View();
  EXPECT_EQ(failed.state, VatTabState::kUnread);
  EXPECT_EQ(failed.boxes, (Boxes{"-", "-", "-", "-"}));
  EXPECT_FALSE(failed.button1_enabled);
  EXPECT_EQ(Messages(), std::vector<std::string>{"ERROR NAK Received from printer"});
  Do([](VatTab& t) { t.PressButton1(); });  // disabled: nothing happens
  EXPECT_EQ(View().state, VatTabState::kUnread);

  // The tab is still unread, so activating it reads again, and this time the read succeeds.
  Do([](VatTab& t) { t.Activate(); });
  EXPECT_EQ(View().state, VatTabState::kShown);
  EXPECT_EQ(View().boxes[0], "19.00");

  // A refresh that fails later, while editing, drops back to unread as well.
  Do([](VatTab& t) { t.PressButton1(); });
  ASSERT_TRUE(SimOk({{"op", "fault"}, {"kind", "nak"}, {"count", testing::kNaksThatFailAnExchange}}));
  // The failed refresh moves the state from kEditing to kUnread, which is a change of state, so
  // the boxes are reset to dashes.
  Do([](VatTab& t) { t.Refresh(); });
  EXPECT_EQ(View().state, VatTabState::kUnread);
  EXPECT_EQ(View().boxes, (Boxes{"-", "-", "-", "-"}));
}

}  // namespace
}  // namespace tarvo
