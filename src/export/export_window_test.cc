// The export window on a real main loop against the simulator, with the
// stand-in export library: the proposed month, the Z check's answers, the
// destination and the ZIP at the end.
#include "export/export_window.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <set>

#include "config/settings.h"
#include "operations/testing/operations_fixture.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// Builds the chrono date that the tests inject as today.
year_month_day Date(int y, unsigned m, unsigned d) { return year_month_day{year{y}, month{m}, day{d}}; }

// One case covers the rollback from January into December of the previous year. The other covers a
// leap February ending on the 29th, proposed from 31 March.
TEST(ExportWindowShow, ProposesThePreviousMonthAndItsDays) {
  struct Case {
    year_month_day today;
    int month, year;
    const char* from;
    const char* to;
    const char* name;
  };
  const Case cases[] = {
      {Date(2026, 1, 15), 12, 2025, "01.12.2025", "31.12.2025", "Export_XML_Luna_12_2025"},
      {Date(2024, 3, 31), 2, 2024, "01.02.2024", "29.02.2024", "Export_XML_Luna_02_2024"},
  };
  MainLoop loop;
  for (const auto& c : cases) {
    // An empty host is enough here, since Show and View call none of its functions.
    TFormaExportXML window(loop, {}, "/home/x", [&] { return c.today; });
    window.Show();
    ExportView view = window.View();
    EXPECT_EQ(view.page, "lunar");
    EXPECT_EQ(view.month, c.month);
    EXPECT_EQ(view.year, c.year);
    EXPECT_EQ(view.from, c.from);
    EXPECT_EQ(view.to, c.to);
    EXPECT_EQ(view.z_first, "1");
    EXPECT_FALSE(view.running);
    EXPECT_EQ(window.Request().ExportName(), c.name);
  }
}

// The month and year spins rewrite the date fields, so February 2023 ends on the 28th. Months
// outside 1..12 and years outside 2018..2050 are refused. The Z fields take only non-empty digit
// text.
TEST(ExportWindowShow, SpinsMoveTheDatesAndZEditsTakeDigitsOnly) {
  MainLoop loop;
  TFormaExportXML window(loop, {}, "/home/x", [] { return Date(2024, 5, 2); });
  window.Show();
  std::string error;
  ASSERT_TRUE(window.SetYear(2023, error));
  ASSERT_TRUE(window.SetMonth(2, error));
  EXPECT_EQ(window.View().from, "01.02.2023");
  EXPECT_EQ(window.View().to, "28.02.2023");
  EXPECT_FALSE(window.SetMonth(13, error));
  EXPECT_FALSE(window.SetYear(2017, error));
  EXPECT_FALSE(window.SetYear(2051, error));
  EXPECT_FALSE(window.SetZFirst("1a", error));
  EXPECT_FALSE(window.SetZLast("", error));
  EXPECT_TRUE(window.SetZFirst("12", error));
  EXPECT_EQ(window.View().z_first, "12");
}

class ExportWindowTest : public testing::OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    standin_ = dlopen(TARVO_EXPORT_STANDIN, RTLD_NOW);
    ASSERT_NE(standin_, nullptr);
    Settings::Find("ExportLibrary")->SetValue(TARVO_EXPORT_STANDIN);
    reinterpret_cast<void (*)(int, int, const char*)>(dlsym(standin_, "StandinConfigure"))(1, 1, "A.p7b|AB.p7b");
    main_.OnMain([&] {
      ExportWindowHost host;
      host.information = [this](const std::string& title, const std::string& text) {
        events_.push_back("info " + title + ": " + text);
      };
      host.error = [this](const std::string& title, const std::string& text) {
        events_.push_back("error " + title + ": " + text);
      };
      host.log_error = [this](const std::string& text) { events_.push_back("log " + text); };
      host.final_window = [this](const std::string& folder, const std::string& name) {
        events_.push_back("final " + folder + " " + name);
      };
      // The PDF step is only recorded. Its done is kept in pdf_done_, so each test decides when
      // and how the step ends.
      host.generate_pdf = [this](const std::string& folder, ExportWindowHost::PdfDone done) {
        events_.push_back("pdf " + folder);
        pdf_done_ = std::move(done);
      };
      // Today is set to 10 February 2024, so Show proposes January 2024.
      window_ = std::make_unique<TFormaExportXML>(main_.loop(), host, home_.path().string(),
                                                  [] { return Date(2024, 2, 10); });
    });
  }
  void DestroyWindows() override { window_.reset(); }
  void TearDown() override {
    OperationsTest::TearDown();
    if (standin_) dlclose(standin_);
  }

  // events_ is touched only on the main thread, so the copy is taken there.
  std::vector<std::string> Events() {
    std::vector<std::string> copy;
    main_.OnMain([&] { copy = events_; });
    return copy;
  }
  ExportView View() {
    ExportView view;
    main_.OnMain([&] { view = window_->View(); });
    return view;
  }
  // Idle means neither running nor waiting for a destination, which covers every way a run can
  // end.
  void WaitIdle() {
    ASSERT_TRUE(main_.WaitFor([&] { return !window_->Running() && !window_->View().choosing_folder; }));
  }
  void Start() {
    main_.OnMain([&] {
      std::string error;
      EXPECT_TRUE(window_->PressStart(error)) << error;
    });
  }

  // Ends the PDF step the window is waiting for, as its worker would.
  void EndPdf(bool success, const std::string& error) {
    // Waits until the window has handed over its done. The call is then posted to the main loop,
    // as a worker's end would arrive, instead of running inside OnMain.
    ASSERT_TRUE(main_.WaitFor([&] { return static_cast<bool>(pdf_done_); }));
    main_.OnMain([&] { main_.loop().PostToMain([done = std::move(pdf_done_), success, error] { done(success, error); }); });
  }
  // Seeds Z records for January 2024 and runs the export to the point where the PDF step starts,
  // taking the default destination, which the window creates when it is missing.
  void ExportJanuaryToTheDefaultFolder() {
    SetZRecords(3, "2024-01", 10);
    main_.OnMain([&] { window_->Show(); });
    Start();
    ASSERT_TRUE(main_.WaitFor([&] { return window_->View().choosing_folder; }));
    main_.OnMain([&] {
      std::string error;
      EXPECT_TRUE(window_->ChooseFolder(window_->DefaultDestination(), error)) << error;
    });
  }

  std::unique_ptr<TFormaExportXML> window_;
  ExportWindowHost::PdfDone pdf_done_;  // main thread only
  std::vector<std::string> events_;  // main thread only
  void* standin_ = nullptr;
};

TEST_F(ExportWindowTest, NoZReportInTheMonthAsksForNoFolderAndExportsNothing) {
  main_.OnMain([&] { window_->Show(); });
  Start();
  WaitIdle();
  EXPECT_EQ(Events(), (std::vector<std::string>{"info Export XML - Tarvo Daisy: Nu exista rapoarte Z pentru luna "
                                                "01/2024, prin urmare nu exista fisiere XML de exportat."}));
  EXPECT_FALSE(fs::exists(home_.path() / "Exporturi"));
  auto calls = reinterpret_cast<int (*)()>(dlsym(standin_, "StandinReportCalls"));
  EXPECT_EQ(calls(), 0);
}

// Traces the whole path. The month request reaches the simulator as one date-form exchange for 1
// to 31 January, and the default folder is taken. The PDF step ends with success, and the window
// closes after the final window. Only the ZIP is left in the export folder.
TEST_F(ExportWindowTest, AMonthWithZReportsEndsInTheExportsZip) {
  SetZRecords(3, "2024-01", 10);
  main_.OnMain([&] { window_->Show(); });
  ClearSimLog();
  Start();
  ASSERT_TRUE(main_.WaitFor([&] { return window_->View().choosing_folder; }));
  EXPECT_EQ(SimExchanges(), (std::vector<std::pair<int, std::string>>{{146, "010124,4,310124"}}));
  ExportView view = View();
  EXPECT_EQ(view.folder_title, "Unde va fi salvat exportul");
  EXPECT_EQ(view.folder_default, (home_.path() / "Exporturi").string());
  EXPECT_TRUE(view.running);
  main_.OnMain([&] {
    std::string error;
    EXPECT_TRUE(window_->ChooseFolder(window_->DefaultDestination(), error)) << error;
  });
  EndPdf(true, "");
  ASSERT_TRUE(main_.WaitFor([&] { return !window_->Shown(); }));
  const fs::path folder = home_.path() / "Exporturi" / "Export_XML_Luna_01_2024";
  EXPECT_EQ(Events(), (std::vector<std::string>{"pdf " + folder.string(),
                                                "final " + folder.string() + " Export_XML_Luna_01_2024"}));
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"Export_XML_Luna_01_2024.zip"}));
  int code = 0;
  zip_t* archive = zip_open((folder / "Export_XML_Luna_01_2024.zip").c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(archive, nullptr);
  std::set<std::string> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) entries.insert(zip_get_name(archive, i, 0));
  zip_close(archive);
  EXPECT_EQ(entries, (std::set<std::string>{"A.p7b", "Perioada_raportare.p7b"}));
}

// While the PDF step is pending, Exit and Start are refused. A failed PDF is logged and shown, the
// window stays open and idle, and the ZIP is made anyway.
TEST_F(ExportWindowTest, WhileThePdfIsMadeTheWindowStaysBusyAndAFailureKeepsItOpen) {
  ExportJanuaryToTheDefaultFolder();
  ASSERT_TRUE(main_.WaitFor([&] { return static_cast<bool>(pdf_done_); }));
  main_.OnMain([&] {
    EXPECT_TRUE(window_->View().running);
    EXPECT_TRUE(window_->View().making_pdf);
    EXPECT_FALSE(window_->PressExit()) << "the export folder is still being worked on";
    std::string error;
    EXPECT_FALSE(window_->PressStart(error));
  });
  EndPdf(false, "TimeOut DUK");
  WaitIdle();
  const fs::path folder = home_.path() / "Exporturi" / "Export_XML_Luna_01_2024";
  EXPECT_EQ(Events(), (std::vector<std::string>{"pdf " + folder.string(), "log Eroare GeneratePDF Daisy: TimeOut DUK",
                                                "error Export XML - Tarvo Daisy: Eroare la generarea PDF-ului:\n"
                                                "TimeOut DUK"}));
  EXPECT_TRUE(View().shown);
  EXPECT_FALSE(View().making_pdf);
  EXPECT_TRUE(fs::exists(folder / "Export_XML_Luna_01_2024.zip")) << "the signed files are packed all the same";
}

// A one-report Z range reaches the device in the Z form. Cancelling the destination ends the run
// without any message and leaves the window open.
TEST_F(ExportWindowTest, CancellingTheDestinationEndsQuietly) {
  SetZRecords(1, "2024-01", 10);
  main_.OnMain([&] {
    window_->Show();
    std::string error;
    ASSERT_TRUE(window_->SelectPage("dupanrz", error));
    ASSERT_TRUE(window_->SetZFirst("1", error));
    ASSERT_TRUE(window_->SetZLast("1", error));
  });
  ClearSimLog();
  Start();
  ASSERT_TRUE(main_.WaitFor([&] { return window_->View().choosing_folder; }));
  EXPECT_EQ(SimExchanges(), (std::vector<std::pair<int, std::string>>{{114, "1,4,1"}}));
  main_.OnMain([&] { window_->CancelFolder(); });
  WaitIdle();
  EXPECT_TRUE(Events().empty());
  EXPECT_TRUE(View().shown);
}

// SetZLast accepts seven digits, so the refusal comes back from the check: one error, no folder
// choice, and the inputs enabled again.
TEST_F(ExportWindowTest, ARangeTheDeviceCannotReadIsAnErrorWithoutADestination) {
  main_.OnMain([&] {
    window_->Show();
    std::string error;
    ASSERT_TRUE(window_->SelectPage("dupanrz", error));
    ASSERT_TRUE(window_->SetZLast("1234567", error));
  });
  Start();
  WaitIdle();
  std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].rfind("error Export XML - Tarvo Daisy: ", 0), 0u) << events[0];
  EXPECT_TRUE(View().shown);
  EXPECT_TRUE(View().mode_enabled);
}

}  // namespace
}  // namespace tarvo
