// The cash in and out window on a real main loop against the simulator: the
// query when it opens, the input check, deposits and withdrawals, and the
// failures of both commands.
#include "operations/cash_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

#include "device/catalogue.h"
#include "device/device_lock.h"
#include "operations/testing/operations_fixture.h"

namespace tarvo {
namespace {

using Exchanges = std::vector<std::pair<int, std::string>>;

// Runs every window call on the fixture's main loop thread, as the window's thread contract
// requires.
class CashWindowTest : public testing::OperationsTest {
 protected:
  // Hands the window's destruction to the fixture's DestroyWindows hook.
  void DestroyWindows() override { window_.reset(); }

  // Opens the window with the drawer holding the given hundredths.
  void Open(int mode, int64_t drawer_hundredths = 5000) {
    // The simulator's drawer is set in hundredths, so 5000 is 50 lei. Clearing the log leaves the
    // window's own query as the first exchange.
    ASSERT_TRUE(SimOk({{"op", "patch_state"}, {"patch", {{"cash", drawer_hundredths}}}}));
    ClearSimLog();
    main_.OnMain([&] {
      window_ = std::make_unique<TF_Depuneri_Retragere>(main_.loop(), MessageBox(), mode);
      window_->Show();
    });
  }
  bool WaitIdle() {
    // Callers assert the result, so a query or command that never ends fails the test instead of
    // hanging it.
    return main_.WaitFor([&] { return !window_->Busy(); });
  }
  CashView View() {
    CashView view;
    main_.OnMain([&] { view = window_->View(); });
    return view;
  }
  // Returns the view after the input check, read on the main thread.
  CashView Type(const std::string& text) {
    main_.OnMain([&] { window_->SetInput(text); });
    return View();
  }
  bool Confirm() {
    bool sent = false;
    main_.OnMain([&] { sent = window_->PressConfirm(); });
    return sent;
  }
  // The drawer is read back from the simulator's state to check what a command actually moved.
  int64_t DrawerHundredths() { return sim_.State()["cash"].get<int64_t>(); }

  std::unique_ptr<TF_Depuneri_Retragere> window_;
};

TEST_F(CashWindowTest, InputCheckAgainstTheCashInTheDrawer) {
  Open(TF_Depuneri_Retragere::kWithdrawal, 5000);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(View().status, "Numerar disponibil in casa: 50 lei");
  struct Case {
    const char* input;
    const char* caption;
    bool enabled;
  };
  // Each case is typed against a 50 lei drawer. Rounding and the comma rule decide the caption
  // before the drawer comparison does.
  const Case cases[] = {
      {"", "Introduceti suma", false},
      {"0.004", "Introduceti suma", false},  // rounds to 0
      {"-1", "Valoare introdusa este invalida", false},
      {"12,5", "Valoare introdusa este invalida", false},
      {"abc", "Valoare introdusa este invalida", false},
      {"50", "Retrage 50 lei", true},  // all of it
      {"50.004", "Retrage 50 lei", true},
      {"50.01", "Valoare este prea mare", false},
      {"12.5", "Retrage 12.5 lei", true},
  };
  for (const auto& c : cases) {
    CashView view = Type(c.input);
    EXPECT_EQ(view.confirm_caption, c.caption) << c.input;
    EXPECT_EQ(view.confirm_enabled, c.enabled) << c.input;
  }
  CashView view = View();
  EXPECT_EQ(view.title, "Retragere numerar in casa");
  EXPECT_EQ(view.colour, "rgb(254,186,188)");
}

// While the test holds the device lock, the worker cannot reach the device, so the view is caught
// with the querying status.
TEST_F(CashWindowTest, DepositIsSentWithTwoDecimalsAndClosesTheWindow) {
  {
    // The device lock held here keeps the drawer query waiting, so the
    // window is seen as it opens, before the device's answer can come.
    std::lock_guard device_busy(TheDeviceLock());
    Open(TF_Depuneri_Retragere::kDeposit, 1000);
    CashView opened = View();
    EXPECT_EQ(opened.title, "Depunere numerar in casa");
    EXPECT_EQ(opened.colour, "rgb(210,255,166)");
    EXPECT_EQ(opened.status, "Se obtine valoare numerar din casa...");
    EXPECT_EQ(opened.confirm_caption, "Introduceti suma");
  }
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Type("10").confirm_caption, "Depune 10 lei");
  ASSERT_TRUE(Confirm());
  EXPECT_FALSE(View().confirm_enabled);  // until the command ends
  ASSERT_TRUE(main_.WaitFor([&] { return window_->Closed(); }));
  // The query shows up as command 70 with "0", then the deposit follows. A 10 lei deposit takes
  // the drawer from 1000 to 2000 hundredths.
  EXPECT_EQ(SimExchanges(), (Exchanges{{70, "0"}, {70, "10.00"}}));
  EXPECT_EQ(DrawerHundredths(), 2000);
  EXPECT_TRUE(Messages().empty());
}

// 60 lei is above the 50 lei drawer, so the press returns false and sends nothing. The 40 lei
// withdrawal takes the drawer from 5000 to 1000 hundredths.
TEST_F(CashWindowTest, WithdrawalIsSentNegativeAndOneAboveTheDrawerIsNeverSent) {
  Open(TF_Depuneri_Retragere::kWithdrawal, 5000);
  ASSERT_TRUE(WaitIdle());
  Type("60");
  EXPECT_FALSE(Confirm());
  EXPECT_EQ(SimExchanges(), (Exchanges{{70, "0"}}));
  Type("40");
  ASSERT_TRUE(Confirm());
  ASSERT_TRUE(main_.WaitFor([&] { return window_->Closed(); }));
  EXPECT_EQ(SimExchanges(), (Exchanges{{70, "0"}, {70, "-40.00"}}));
  EXPECT_EQ(DrawerHundredths(), 1000);
}

TEST_F(CashWindowTest, AnAmountTypedBeforeTheAnswerIsCheckedAgainstNothingUntilTheInputChanges) {
  // Delaying a single exchange by 400 ms keeps the query running while "1" is typed, so it is
  // checked against zero.
  ASSERT_TRUE(SimOk({{"op", "fault"}, {"kind", "delay"}, {"ms", 400}, {"count", 1}}));
  Open(TF_Depuneri_Retragere::kWithdrawal, 5000);
  EXPECT_EQ(Type("1").confirm_caption, "Valoare este prea mare");
  ASSERT_TRUE(WaitIdle());
  CashView answered = View();
  EXPECT_EQ(answered.status, "Numerar disponibil in casa: 50 lei");
  EXPECT_EQ(answered.confirm_caption, "Valoare este prea mare");
  // Only retyping runs the check again against the 50 lei now known.
  EXPECT_EQ(Type("1").confirm_caption, "Retrage 1 lei");
}

TEST_F(CashWindowTest, FailedQueryBlocksWithdrawalsButNotDeposits) {
  for (int mode : {TF_Depuneri_Retragere::kWithdrawal, TF_Depuneri_Retragere::kDeposit}) {
    SCOPED_TRACE(mode);
    // NAK faults fail the query in both modes. Withdrawals are refused and deposits are still
    // allowed, and the catalogue's command 70 keeps its normal flags.
    ASSERT_TRUE(SimOk({{"op", "fault"}, {"kind", "nak"}, {"count", testing::kNaksThatFailAnExchange}}));
    Open(mode, 5000);
    ASSERT_TRUE(WaitIdle());
    CashView view = Type("1");
    EXPECT_EQ(view.status, "ERROR NAK Received from printer");
    EXPECT_EQ(view.confirm_enabled, mode == TF_Depuneri_Retragere::kDeposit);
    // The query changed only its own copy: the catalogue keeps the normal mode.
    std::string error;
    const ComandaDatecs* cash = CommandWithCommandCode(70, error);
    EXPECT_FALSE(cash->AcceptNotPerformed);
    EXPECT_TRUE(cash->CheckPrintingStatus);
  }
  // Each failed query reports its error once, so the two modes give two messages.
  EXPECT_EQ(Messages(), std::vector<std::string>(2, "ERROR NAK Received from printer"));
}

TEST_F(CashWindowTest, RefusedCashCommandKeepsTheWindowOpenWithTheButtonEnabled) {
  Open(TF_Depuneri_Retragere::kDeposit, 0);
  ASSERT_TRUE(WaitIdle());
  Type("5");
  // The fault is set after the query has ended, so only the deposit command is refused. The drawer
  // stays at 0.
  ASSERT_TRUE(SimOk({{"op", "fault"}, {"kind", "nak"}, {"count", testing::kNaksThatFailAnExchange}}));
  ASSERT_TRUE(Confirm());
  ASSERT_TRUE(WaitIdle());
  CashView view = View();
  EXPECT_FALSE(view.closed);
  EXPECT_TRUE(view.confirm_enabled);
  EXPECT_EQ(Messages(), std::vector<std::string>{"ERROR NAK Received from printer"});
  EXPECT_EQ(DrawerHundredths(), 0);
}

TEST_F(CashWindowTest, ExitSendsNothing) {
  Open(TF_Depuneri_Retragere::kDeposit);
  ASSERT_TRUE(WaitIdle());
  Type("5");
  main_.OnMain([&] { window_->PressExit(); });
  EXPECT_TRUE(View().closed);
  EXPECT_EQ(SimExchanges(), (Exchanges{{70, "0"}}));
}

TEST(CashCommandText, SignedWithTwoDecimals) {
  // 1255000 ten-thousandths is 125.5 lei, sent as "125.50"; 100050 is 10.005 lei, which rounds to
  // 10.01.
  EXPECT_EQ(TF_Depuneri_Retragere::CashCommandText(0, Amount::FromTenThousandths(1255000)), "70,125.50");
  EXPECT_EQ(TF_Depuneri_Retragere::CashCommandText(1, Amount::FromWhole(40)), "70,-40.00");
  EXPECT_EQ(TF_Depuneri_Retragere::CashCommandText(0, Amount::FromTenThousandths(100050)), "70,10.01");
}

}  // namespace
}  // namespace tarvo
