// The reports window on a real main loop against the simulator: default
// dates, the command texts it builds, the standard buttons, printing and
// displaying periodic reports, the busy rules and the stop.
#include "operations/reports_window.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/main_loop.h"
#include "common/text.h"
#include "config/settings.h"
#include "operations/testing/operations_fixture.h"

namespace tarvo {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;
using Exchanges = std::vector<std::pair<int, std::string>>;

// Builds a calendar date for the cases below without repeating the chrono wrappers.
year_month_day Date(int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, day{d}}; }

// The window proposes the first through the last day of the month before "today", crossing the
// year boundary and following leap years.
TEST(ReportsWindowDates, ShowingProposesTheWholePreviousMonth) {
  struct Case {
    year_month_day today;
    const char* from;
    const char* to;
  };
  const Case cases[] = {
      {Date(2026, 1, 15), "01.12.2025", "31.12.2025"},  // January: December of the year before
      {Date(2024, 3, 31), "01.02.2024", "29.02.2024"},  // leap February
      {Date(2025, 3, 1), "01.02.2025", "28.02.2025"},
      {Date(2026, 12, 1), "01.11.2026", "30.11.2026"},
  };
  MainLoop loop;  // not run: showing the window starts nothing
  for (const auto& c : cases) {
    // The third argument supplies "today", so each case fixes the clock the window reads its
    // default dates from.
    TFormaRapoarte window(loop, nullptr, [&] { return c.today; });
    window.Show();
    ReportsView view = window.View();
    EXPECT_EQ(view.from, c.from);
    EXPECT_EQ(view.to, c.to);
    // The window opens on the page for reports by date, idle and without the stop button.
    EXPECT_EQ(view.page, "data");
    EXPECT_FALSE(view.busy);
    EXPECT_FALSE(view.stop_visible);
  }
}

// Only zero-padded dd.mm.yyyy dates that exist are accepted; DeviceDate writes the accepted date
// as ddmmyy, so 05.03.2024 becomes "050324".
TEST(ReportsWindowDates, OnlyRealDatesInTheShownFormat) {
  year_month_day date;
  ASSERT_TRUE(TFormaRapoarte::ParseShownDate("05.03.2024", date));
  EXPECT_EQ(date, Date(2024, 3, 5));
  EXPECT_EQ(TFormaRapoarte::DeviceDate(date), "050324");
  for (const char* bad : {"31.02.2024", "5.3.2024", "05-03-2024", "2024.03.05", "05.13.2024", "0a.03.2024", ""}) {
    EXPECT_FALSE(TFormaRapoarte::ParseShownDate(bad, date)) << bad;
  }
}

// The page and the report type choose the command: on "data", type 1 gives 94 and type 0 gives 79,
// with both dates as ddmmyy; on "dupanrz", type 0 gives 95 and type 1 gives 73, with both Z
// numbers. A \b separates the two values.
TEST(ReportsWindowCommands, PeriodicCommandTextsOfBothPages) {
  struct Case {
    const char* page;
    int type;
    double z_first, z_last;
    const char* from;
    const char* to;
    std::string expected;
  };
  const Case cases[] = {
      {"data", 1, 1, 1, "01.01.2024", "31.01.2024", "94,010124\b310124"},
      {"data", 0, 1, 1, "05.03.2024", "01.03.2024", "79,050324\b010324"},  // no order check
      {"dupanrz", 0, 5, 9, "", "", "95,5\b9"},
      {"dupanrz", 1, 5.9, 9.99, "", "", "73,5\b9"},  // truncated
      {"dupanrz", 0, 0, 3000, "", "", "95,1\b2500"},  // kept within the spin edits' range
  };
  MainLoop loop;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    TFormaRapoarte window(loop, nullptr);
    window.Show();
    std::string error;
    ASSERT_TRUE(window.SelectPage(c.page, error)) << error;
    ASSERT_TRUE(window.SetReportType(c.page, c.type, error)) << error;
    ASSERT_TRUE(window.SetZFirst(c.z_first, error));
    ASSERT_TRUE(window.SetZLast(c.z_last, error));
    // The "dupanrz" cases leave the dates at their defaults, because only the Z numbers go into
    // their text.
    if (*c.from) {
      ASSERT_TRUE(window.SetFromDate(c.from, error)) << error;
      ASSERT_TRUE(window.SetToDate(c.to, error)) << error;
    }
    EXPECT_EQ(window.PeriodicCommandText(), c.expected);
  }
  // An unshown window still validates its input: an unknown page, a page that has no report type,
  // and a type other than 0 or 1 are all refused.
  TFormaRapoarte window(loop, nullptr);
  std::string error;
  EXPECT_FALSE(window.SelectPage("lunar", error));
  EXPECT_FALSE(window.SetReportType("standard", 1, error));
  EXPECT_FALSE(window.SetReportType("data", 2, error));
}

class ReportsWindowTest : public testing::OperationsTest {
 protected:
  // The arguments are passed on to the simulator process; the slow-line fixture uses them to set
  // the baud rate.
  explicit ReportsWindowTest(std::vector<std::string> sim_args = {}) : OperationsTest(std::move(sim_args)) {}

  // The window is built and shown on the main loop's thread, where all its methods must run.
  void SetUp() override {
    OperationsTest::SetUp();
    main_.OnMain([&] {
      window_ = std::make_unique<TFormaRapoarte>(main_.loop(), MessageBox());
      window_->Show();
    });
  }
  // Called by TearDown after the main loop has stopped.
  void DestroyWindows() override { window_.reset(); }

  // Copies the view on the main thread, so the test thread never reads the window while the loop
  // is changing it.
  ReportsView View() {
    ReportsView view;
    main_.OnMain([&] { view = window_->View(); });
    return view;
  }
  // True once the window reports it is no longer busy, as judged by MainLoopThread::WaitFor.
  bool WaitIdle() {
    return main_.WaitFor([&] { return !window_->Busy(); });
  }
  // Runs an action of the window on the main thread and gives its result.
  bool Press(const std::function<bool(TFormaRapoarte&, std::string&)>& action, std::string* error_out = nullptr) {
    bool ok = false;
    std::string error;
    main_.OnMain([&] { ok = action(*window_, error); });
    if (error_out != nullptr) *error_out = error;
    return ok;
  }
  // Takes the first line of each document the simulator printed, which is the report's title.
  std::vector<std::string> PrintedTitles() {
    std::vector<std::string> titles;
    nlohmann::json documents = sim_.Documents();
    for (const auto& document : documents) titles.push_back(document["lines"][0].get<std::string>());
    return titles;
  }

  std::unique_ptr<TFormaRapoarte> window_;
};

// Each standard button sends its fixed commands and shows no message; the log is cleared before
// each press, so SimExchanges holds only that press.
TEST_F(ReportsWindowTest, StandardButtonsSendTheirCommandsWithoutShowingErrors) {
  struct Case {
    StandardReport button;
    Exchanges sent;
  };
  const Case cases[] = {
      {StandardReport::kXPlu, {{111, "0"}}},
      {StandardReport::kXDepartments, {{165, "0"}}},
      {StandardReport::kXOperators, {{105, ""}}},
      {StandardReport::kZPlu, {{111, "Z"}}},
      {StandardReport::kZOperators, {{104, ","}, {104, "0,0000"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent.front().first);
    ClearSimLog();
    ASSERT_TRUE(Press([&](TFormaRapoarte& w, std::string& e) { return w.PressStandard(c.button, e); }));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(SimExchanges(), c.sent);
  }
  EXPECT_EQ(PrintedTitles().size(), 6u);  // the operator report prints twice: report, then reset
  EXPECT_TRUE(Messages().empty());
}

// The Z report for operators is followed by the reset even when the report fails, and the reset
// carries the configured password after "0,".
TEST_F(ReportsWindowTest, OperatorResetFollowsEvenAFailedReportWithTheConfiguredPassword) {
  main_.OnMain([] { Settings::Find("OperatorResetPassword")->SetValue("4321"); });
  ClearSimLog();
  ASSERT_TRUE(SimOk({{"op", "fault"}, {"kind", "nak"}, {"count", testing::kNaksThatFailAnExchange}}));
  ASSERT_TRUE(Press([](TFormaRapoarte& w, std::string& e) { return w.PressStandard(StandardReport::kZOperators, e); }));
  // Busy until the second command has ended.
  EXPECT_TRUE(View().busy);
  ASSERT_TRUE(WaitIdle());
  // Each refused attempt at the report is logged as a NAK, and none of them was answered.
  EXPECT_EQ(SimExchanges("nak"), Exchanges(testing::kNaksThatFailAnExchange, {104, ","}));
  EXPECT_EQ(SimExchanges(), (Exchanges{{104, "0,4321"}}));  // the simulator refuses it: wrong password
  EXPECT_TRUE(Messages().empty());
}

// Nine Z records exist; the range 5 to 9 is printed while the window refuses every other action,
// and afterwards it closes normally.
TEST_F(ReportsWindowTest, PrintsASummaryByZNumbersAndIsBusyMeanwhile) {
  SetZRecords(9);
  ClearSimLog();
  ASSERT_TRUE(Press([](TFormaRapoarte& w, std::string& e) {
    return w.SelectPage("dupanrz", e) && w.SetZFirst(5, e) && w.SetZLast(9, e) && w.PressPrint(e);
  }));
  ReportsView busy = View();
  EXPECT_TRUE(busy.busy);
  EXPECT_TRUE(busy.stop_visible);
  std::string error;
  // Everything but the page radios and the stop button waits for the report.
  EXPECT_FALSE(Press([](TFormaRapoarte& w, std::string& e) { return w.PressPrint(e); }, &error));
  // A refused press explains itself through the error text rather than a message box.
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(Press([](TFormaRapoarte& w, std::string& e) { return w.SetZFirst(2, e); }));
  EXPECT_FALSE(Press([](TFormaRapoarte& w, std::string&) { return w.PressExit(); }));
  main_.OnMain([&] { window_->PressStop(); });  // nothing to stop while printing

  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(View().stop_visible);
  EXPECT_EQ(SimExchanges(), (Exchanges{{95, "5,9"}}));  // one frame, no re-send
  EXPECT_EQ(PrintedTitles(), std::vector<std::string>{"RAPORT MF DUPA NR. Z 5,9"});
  EXPECT_TRUE(Messages().empty());
  // Exit is accepted once the window is idle and hides it.
  EXPECT_TRUE(Press([](TFormaRapoarte& w, std::string&) { return w.PressExit(); }));
  EXPECT_FALSE(View().shown);
}

// With the "data" page selected by default, a displayed report fills lines_data, leaves lines_z
// empty and prints nothing.
TEST_F(ReportsWindowTest, DisplaysADetailedReportByDateInThePageView) {
  SetZRecords(3);
  ClearSimLog();
  ASSERT_TRUE(Press([](TFormaRapoarte& w, std::string& e) {
    return w.SetFromDate("01.01.2024", e) && w.SetToDate("31.01.2024", e) && w.SetReportType("data", 1, e) &&
           w.PressDisplay(e);
  }));
  ASSERT_TRUE(WaitIdle());
  // The simulator logs the \b separator as a comma.
  EXPECT_EQ(SimExchanges("text"), (Exchanges{{94, "010124,310124"}}));
  ReportsView view = View();
  ASSERT_GT(view.lines_data.size(), 30u);
  EXPECT_EQ(view.lines_data.front(), "RAPORT MF DUPA DATA 010124,310124");
  EXPECT_EQ(view.lines_data[1], "RAPORT DETALIAT");
  // The last line is empty, which marks that the report's end arrived.
  EXPECT_EQ(view.lines_data.back(), "");
  EXPECT_TRUE(view.lines_z.empty());
  EXPECT_TRUE(Messages().empty());
  EXPECT_TRUE(sim_.Documents().empty());

  // The next display on the page starts from an empty view.
  ASSERT_TRUE(Press([](TFormaRapoarte& w, std::string& e) { return w.SetReportType("data", 0, e) && w.PressDisplay(e); }));
  ASSERT_TRUE(WaitIdle());
  // Taken from the detailed report before the view is read again for the summary.
  const size_t detailed_lines = view.lines_data.size();
  view = View();
  EXPECT_EQ(view.lines_data[1], "RAPORT SUMAR");
  // The summary is shorter than the detailed report, so its lines replaced the earlier ones
  // instead of being added to them.
  EXPECT_LT(view.lines_data.size(), detailed_lines);
}

// Pointing the port setting at a path that does not exist makes the display fail before any
// exchange, with a message that names the path.
TEST_F(ReportsWindowTest, ADisplayThatCannotOpenThePortSaysSo) {
  main_.OnMain([] { Settings::Find("SerialComPort")->SetValue("/dev/tarvo-no-such-port"); });
  ASSERT_TRUE(Press([](TFormaRapoarte& w, std::string& e) { return w.PressDisplay(e); }));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Messages(), std::vector<std::string>{"/dev/tarvo-no-such-port inaccesibil Eroare:2"});
  EXPECT_FALSE(View().stop_visible);
}

// A slow line, so that a stop pressed while lines arrive lands half-way.
class ReportsWindowSlowLineTest : public ReportsWindowTest {
 protected:
  // 4800 baud slows the simulator's link, so that lines of a display arrive one by one.
  ReportsWindowSlowLineTest() : ReportsWindowTest({"--baud", "4800"}) {}
};

// Z records 1 to 8 are displayed as a detailed report, and stop is pressed once at least three
// lines have arrived.
TEST_F(ReportsWindowSlowLineTest, StopHalfWayKeepsTheLinesAndSaysTheDisplayWasInterrupted) {
  SetZRecords(8);
  ASSERT_TRUE(Press([](TFormaRapoarte& w, std::string& e) {
    return w.SelectPage("dupanrz", e) && w.SetZLast(8, e) && w.SetReportType("dupanrz", 1, e) && w.PressDisplay(e);
  }));
  ASSERT_TRUE(main_.WaitFor([&] { return window_->View().lines_z.size() >= 3; }));
  EXPECT_TRUE(View().stop_visible);
  main_.OnMain([&] { window_->PressStop(); });
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Messages(), std::vector<std::string>{"Afisare intrerupta"});
  ReportsView view = View();
  EXPECT_FALSE(view.stop_visible);
  ASSERT_GE(view.lines_z.size(), 3u);
  EXPECT_EQ(view.lines_z.front(), "RAPORT MF DUPA NR. Z 1,8");
  EXPECT_NE(view.lines_z.back(), "");  // the end line never came

  // The device answers the next report normally: a print of the same range.
  ClearSimLog();
  // The page and Z range are unchanged, so this prints 1 to 8, the same report that was displayed.
  ASSERT_TRUE(Press([](TFormaRapoarte& w, std::string& e) { return w.PressPrint(e); }));
  ASSERT_TRUE(WaitIdle());
  nlohmann::json documents = sim_.Documents();
  ASSERT_EQ(documents.size(), 1u);
  std::vector<std::string> printed = documents[0]["lines"].get<std::vector<std::string>>();
  // The printed lines, with trailing spaces trimmed, start with the displayed lines, so the stop
  // kept exactly what had arrived.
  EXPECT_LT(view.lines_z.size(), printed.size());
  for (size_t i = 0; i < view.lines_z.size(); ++i) EXPECT_EQ(view.lines_z[i], TrimRight(printed[i])) << i;
}

}  // namespace
}  // namespace tarvo
