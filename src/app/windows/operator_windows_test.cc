// The operator functions of the application core against the simulator: the
// X and Z reports of the main window, and the windows the core owns.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/app.h"
#include "app/device_presence.h"
#include "app/monthly_export.h"
#include "app/windows/connection_panel.h"
#include "app/windows/operator_windows.h"
#include "app/windows/settings_tabs.h"
#include "app/windows/testing/windows_fixture.h"
#include "common/text.h"
#include "config/settings.h"
#include "device/answer_text.h"
#include "device/command_thread.h"
#include "mail/recipients.h"

namespace tarvo {
namespace {

class AppOperationsTest : public testing::WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    if (HasFatalFailure()) return;
    WriteSettings(sim_.Link());
    StartApp();
  }

  std::vector<std::string> MessageBoxes() {
    std::vector<std::string> texts;
    for (const auto& event : Events()) {
      if (event.kind == EventKind::kMessageBox) texts.push_back(event.text);
    }
    return texts;
  }
  std::vector<std::string> Printed() {
    std::vector<std::string> titles;
    nlohmann::json documents = sim_.Documents();
    for (const auto& document : documents) titles.push_back(document["lines"][0].get<std::string>());
    return titles;
  }
  std::vector<std::pair<int, std::string>> Sent(int first_cmd, int second_cmd) {
    std::vector<std::pair<int, std::string>> sent;
    nlohmann::json log = sim_.Control({{"op", "log"}});
    for (const auto& entry : log["exchanges"]) {
      int cmd = entry["cmd"].get<int>();
      if (cmd == first_cmd || cmd == second_cmd) sent.emplace_back(cmd, entry["data"].get<std::string>());
    }
    return sent;
  }
};

TEST_F(AppOperationsTest, XReportPrintsAndZReportClosesTheDayOnceWhileItsButtonsAreDisabled) {
  OnMain([&] { windows_.operations().report_buttons.RunXReport(); });
  ASSERT_TRUE(WaitFor([&] { return !Printed().empty(); }));
  EXPECT_EQ(Printed(), std::vector<std::string>{"RAPORT X"});

  OnMain([&] {
    windows_.operations().report_buttons.RunZReport();
    EXPECT_TRUE(windows_.operations().report_buttons.ZReportRunning());
    windows_.operations().report_buttons.RunZReport();  // the disabled button
  });
  ASSERT_TRUE(WaitFor([&] { return !windows_.operations().report_buttons.ZReportRunning(); }));
  EXPECT_EQ(Sent(110, 69), (std::vector<std::pair<int, std::string>>{{69, "3"}, {110, "A"}, {69, "1N"}}));
  nlohmann::json memory = sim_.State()["fiscal_memory"];
  ASSERT_EQ(memory.size(), 1u);
  EXPECT_EQ(memory[0]["number"].get<int>(), 1);
  EXPECT_TRUE(MessageBoxes().empty());

  // The next Z has the next number, and its answer carries the day totals read before it.
  std::string answer;
  bool done = false;
  OnMain([&] {
    app_.RunDeviceCommand("69,1N", [&](Thread_Command_Execution& ended) {
      if (ended.Success()) answer = AnswerText(*ended.LastCommand());
      done = true;
    });
  });
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_TRUE(StartsWith(answer, "[Answer]")) << answer;
  EXPECT_TRUE(Contains(answer, "nRep=2")) << answer;
  EXPECT_TRUE(Contains(answer, "Numerar=0.00")) << answer;
  EXPECT_FALSE(Contains(answer, "ZRepNo")) << answer;
}

// Whoever prints a Z runs the Z steps right after it, on its own connection:
// the report is read back for the Z-report mail ("153," then "95,") and
// z_operation is written. The article clearing then removes z_operation.
TEST_F(AppOperationsTest, TheZStepsFollowAZFromTheButtonAndFromTheArticleClearing) {
  const std::filesystem::path marker = home_.path() / "z_operation";
  auto marker_text = [&] {
    std::ifstream in(marker, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  OnMain([&] { TheRecipients().Append({"contabil@firma-demo.ro", true, false, false}); });
  OnMain([&] { windows_.operations().report_buttons.RunZReport(); });
  ASSERT_TRUE(WaitFor([&] { return !windows_.operations().report_buttons.ZReportRunning(); }));
  EXPECT_EQ(marker_text(), "1\r\n");
  EXPECT_EQ(Sent(153, 95), (std::vector<std::pair<int, std::string>>{{153, ""}, {95, "1,1"}}));

  OnMain([&] { windows_.settings().ClearDeviceArticles(); });
  ASSERT_TRUE(WaitFor([&] { return !windows_.settings().MaintenanceBusy(); }));
  EXPECT_EQ(Sent(153, 95),
            (std::vector<std::pair<int, std::string>>{{153, ""}, {95, "1,1"}, {153, ""}, {95, "2,2"}}));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(MessageBoxes().empty());
  OnMain([&] { TheRecipients().Remove("contabil@firma-demo.ro"); });
}

TEST_F(AppOperationsTest, FailedReportsAreShownInAMessageBox) {
  // No status poll or header read may take the refusals meant for the reports.
  ASSERT_TRUE(WaitFor([&] { return app_.presence().DeviceIdentified(); }));
  OnMain([&] { windows_.connection().EditConnection(); });
  ASSERT_TRUE(WaitFor([&] { return !app_.presence().PollBusy(); }));
  ASSERT_TRUE(sim_.Control({{"op", "fault"}, {"kind", "nak"}, {"count", 2 * testing::kNaksThatFailAnExchange}})["ok"].get<bool>());
  OnMain([&] { windows_.operations().report_buttons.RunXReport(); });
  ASSERT_TRUE(WaitFor([&] { return MessageBoxes().size() == 1; }));
  OnMain([&] { windows_.operations().report_buttons.RunZReport(); });
  ASSERT_TRUE(WaitFor([&] { return !windows_.operations().report_buttons.ZReportRunning(); }));
  EXPECT_EQ(MessageBoxes(), std::vector<std::string>(2, "ERROR NAK Received from printer"));
  EXPECT_TRUE(sim_.State()["fiscal_memory"].empty());
}

TEST_F(AppOperationsTest, ACashWindowIsOneOperationAndTheNextOpensAfresh) {
  std::string error;
  bool opened = false;
  OnMain([&] { opened = windows_.operations().cash.Open(1, error); });
  ASSERT_TRUE(opened) << error;
  ASSERT_TRUE(WaitFor([&] { return !windows_.operations().cash.Window()->Busy(); }));
  OnMain([&] {
    EXPECT_EQ(windows_.operations().cash.Window()->Mode(), 1);
    windows_.operations().cash.Window()->PressExit();
    EXPECT_EQ(windows_.operations().cash.Window(), nullptr);
    ASSERT_TRUE(windows_.operations().cash.Open(0, error)) << error;
    EXPECT_EQ(windows_.operations().cash.Window()->Mode(), 0);
    EXPECT_EQ(windows_.operations().cash.Window()->View().status, "Se obtine valoare numerar din casa...");
  });
  ASSERT_TRUE(WaitFor([&] { return !windows_.operations().cash.Window()->Busy(); }));
}

// The automatic monthly export runs its own export job: the main window's
// "Export XML" is ignored until the export's device work has ended, its
// outcome reaches the monthly export with the journal line and the balloon,
// and the window then opens as the operator's own.
TEST_F(AppOperationsTest, TheExportButtonWaitsForAnAutomaticExport) {
  OnMain([&] {
    std::string error;
    ASSERT_TRUE(app_.monthly_export().StartAutomaticExport(3, 2024, error)) << error;
    ExportWindowUnit& unit = windows_.operations().export_xml;
    unit.Open();
    EXPECT_TRUE(unit.Window() == nullptr || !unit.Window()->Shown());
    EXPECT_TRUE(unit.AutomaticRunning());
  });
  ASSERT_TRUE(WaitFor([&] {
    bool ended = false;
    OnMain([&] { ended = !app_.monthly_export().Running(); });
    return ended;
  }));
  const std::string text =
      "Nu exista rapoarte Z pentru luna 03/2024, prin urmare nu exista fisiere XML de exportat.";
  bool journal = false, balloon = false;
  for (const auto& event : Events()) {
    if (event.text != text || event.title != "Export XML") continue;
    journal |= event.kind == EventKind::kJournal && event.level == 4;
    balloon |= event.kind == EventKind::kNotification && event.level == 1;
  }
  EXPECT_TRUE(journal);
  EXPECT_TRUE(balloon);
  OnMain([&] {
    ExportWindowUnit& unit = windows_.operations().export_xml;
    EXPECT_FALSE(unit.AutomaticRunning());
    unit.Open();
    EXPECT_TRUE(unit.Window()->Shown());
    EXPECT_TRUE(unit.Window()->View().mode_enabled);
  });
}

}  // namespace
}  // namespace tarvo
