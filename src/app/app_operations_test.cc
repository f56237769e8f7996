// The operator functions of the application core against the simulator: the
// X and Z reports of the main window, and the windows the core owns.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "app/windows/connection_panel.h"
#include "app/windows/operator_windows.h"
#include "app/testing/app_fixture.h"
#include "common/text.h"
#include "config/settings.h"
#include "device/answer_text.h"
#include "device/command_thread.h"

namespace tarvo {
namespace {

// Each test runs the App against the simulator on its link. The helpers read back the printed
// documents, the exchanges the simulator received and the message boxes the App raised.
class AppOperationsTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // After a fatal failure in the fixture's setup, the App is not started.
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
    // The first line of each printed document, such as "RAPORT X".
    for (const auto& document : documents) titles.push_back(document["lines"][0].get<std::string>());
    return titles;
  }
  // Command number and data pairs from the simulator's exchange log, kept in log order and only
  // for the two commands asked for.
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
  OnMain([&] { app_.operations().report_buttons.RunXReport(); });
  ASSERT_TRUE(WaitFor([&] { return !Printed().empty(); }));
  EXPECT_EQ(Printed(), std::vector<std::string>{"RAPORT X"});

  OnMain([&] {
    app_.operations().report_buttons.RunZReport();
    EXPECT_TRUE(app_.operations().report_buttons.ZReportRunning());
    // The second call finds z_report_running_ set and sends nothing, so Sent below holds a single
    // 69,1N.
    app_.operations().report_buttons.RunZReport();  // the disabled button
  });
  ASSERT_TRUE(WaitFor([&] { return !app_.operations().report_buttons.ZReportRunning(); }));
  // The 110,A exchange before 69,1N is the totals read that the Z's execution runs first.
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
  // nRep=2 follows from the single Z already stored in fiscal memory.
  EXPECT_TRUE(Contains(answer, "nRep=2")) << answer;
  EXPECT_TRUE(Contains(answer, "Numerar=0.00")) << answer;
  EXPECT_FALSE(Contains(answer, "ZRepNo")) << answer;
}

TEST_F(AppOperationsTest, FailedReportsAreShownInAMessageBox) {
  // No status poll or header read may take the refusals meant for the reports.
  ASSERT_TRUE(WaitFor([&] { return app_.connection().DeviceIdentified(); }));
  // Editing the connection stops further polls, and waiting for PollBusy lets the poll in flight
  // finish, so the NAKs injected next reach only the reports.
  OnMain([&] { app_.connection().EditConnection(); });
  ASSERT_TRUE(WaitFor([&] { return !app_.connection().PollBusy(); }));
  // Twice the number that fails one exchange, so the X report and the Z report each fail once.
  ASSERT_TRUE(sim_.Control({{"op", "fault"}, {"kind", "nak"}, {"count", 2 * testing::kNaksThatFailAnExchange}})["ok"].get<bool>());
  OnMain([&] { app_.operations().report_buttons.RunXReport(); });
  ASSERT_TRUE(WaitFor([&] { return MessageBoxes().size() == 1; }));
  OnMain([&] { app_.operations().report_buttons.RunZReport(); });
  ASSERT_TRUE(WaitFor([&] { return !app_.operations().report_buttons.ZReportRunning(); }));
  // Both failures reach the operator through a message box each, and no Z entry is written to
  // fiscal memory.
  EXPECT_EQ(MessageBoxes(), std::vector<std::string>(2, "ERROR NAK Received from printer"));
  EXPECT_TRUE(sim_.State()["fiscal_memory"].empty());
}

TEST_F(AppOperationsTest, ACashWindowIsOneOperationAndTheNextOpensAfresh) {
  std::string error;
  bool opened = false;
  OnMain([&] { opened = app_.operations().cash.Open(1, error); });
  ASSERT_TRUE(opened) << error;
  ASSERT_TRUE(WaitFor([&] { return !app_.operations().cash.Window()->Busy(); }));
  OnMain([&] {
    EXPECT_EQ(app_.operations().cash.Window()->Mode(), 1);
    app_.operations().cash.Window()->PressExit();
    // A closed window reads as null, so the Open that follows builds a new window in the other
    // mode, which starts its query at once.
    EXPECT_EQ(app_.operations().cash.Window(), nullptr);
    ASSERT_TRUE(app_.operations().cash.Open(0, error)) << error;
    EXPECT_EQ(app_.operations().cash.Window()->Mode(), 0);
    EXPECT_EQ(app_.operations().cash.Window()->View().status, "Se obtine valoare numerar din casa...");
  });
  ASSERT_TRUE(WaitFor([&] { return !app_.operations().cash.Window()->Busy(); }));
}

// The automatic monthly export drives the export window unseen: the main
// window's "Export XML" is ignored until it ends, and its outcome reaches the
// handler with the journal line and the balloon.
TEST_F(AppOperationsTest, TheExportButtonWaitsForAnAutomaticExport) {
  std::vector<std::string> outcomes;  // main thread only
  OnMain([&] {
    ExportWindowUnit& unit = app_.operations().export_xml;
    unit.SetAutomaticHandlers({nullptr,
                               [&](int month, int year) {
                                 outcomes.push_back(std::to_string(month) + "/" + std::to_string(year));
                               },
                               nullptr, nullptr});
    unit.PrepareAutomatic(3, 2024, home_.path().string());
    std::string error;
    ASSERT_TRUE(unit.StartAutomatic(error)) << error;
    unit.Open();
    EXPECT_FALSE(unit.Window()->Shown());
    EXPECT_TRUE(unit.AutomaticRunning());
  });
  // outcomes is written by the handler on the main thread, so each poll reads it there too.
  ASSERT_TRUE(WaitFor([&] {
    bool ended = false;
    OnMain([&] { ended = !outcomes.empty(); });
    return ended;
  }));
  const std::string text =
      "Nu exista rapoarte Z pentru luna 03/2024, prin urmare nu exista fisiere XML de exportat.";
  bool journal = false, balloon = false;
  for (const auto& event : Events()) {
    if (event.text != text || event.title != "Export XML") continue;
    // The same outcome must appear both as a journal line at level 4 and as a notification at
    // level 1, each titled "Export XML".
    journal |= event.kind == EventKind::kJournal && event.level == 4;
    balloon |= event.kind == EventKind::kNotification && event.level == 1;
  }
  EXPECT_TRUE(journal);
  EXPECT_TRUE(balloon);
  OnMain([&] {
    EXPECT_EQ(outcomes, std::vector<std::string>{"3/2024"});
    ExportWindowUnit& unit = app_.operations().export_xml;
    // Once the automatic run has ended, Open shows the window to the operator, with its mode
    // selectable.
    unit.Open();
    EXPECT_TRUE(unit.Window()->Shown());
    EXPECT_FALSE(unit.Window()->Automatic());
    EXPECT_TRUE(unit.Window()->View().mode_enabled);
  });
}

}  // namespace
}  // namespace tarvo
