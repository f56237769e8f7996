/*
 * Exercises the Z-report mail against a simulated fiscal device whose memory is patched to hold
 * one Z record, with the settings and the mail store in a temporary home. The first fixture checks
 * the queued folder's contents, the no-recipient and already-queued short cuts, that a SentBox
 * folder does not block a new Z, and that a failed read leaves an unfinished folder which a later
 * call completes. The derived fixture runs the full post-Z steps with a file blocking the mail
 * store, so the first mail always fails. It then drives RetryPending from a main-loop thread and
 * reads the journal that those steps fill.
 */
#include "app/z_report_mail.h"

#include <gtest/gtest.h>

#include "app/z_report_steps.h"
#include "common/testing/main_loop_thread.h"
#include "device/command_execution.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/text.h"
#include "config/testing/settings_home.h"
#include "device/catalogue.h"
#include "device/serial_port.h"
#include "device/testing/devsim_process.h"
#include "mail/outbox.h"
#include "mail/recipients.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Reads raw bytes, so CR LF line ends are compared exactly as written.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The Z-report mail against the simulated device: its fiscal memory holds
// Z 45, and the mail store lives in a temporary home.
class ZReportMailTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty simulator path means the build has none, and every test here needs it.
    ASSERT_NE(std::string(testing::kDevsimPath), "") << "built without the simulator";
    home_.WriteSettings(
        {{"EMailSubject", "Magazin Casa 1"}, {"SerialComPort", sim_.Link()}, {"SerialComSpeed", "115200"}});
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    BuildCatalogue();
    ASSERT_TRUE(sim_.Started());
    // The body checks below expect this record's 1234 to show as "12.34" and its date as
    // "09-03-2024".
    nlohmann::json record = {{"number", 45},
                             {"time", "2024-03-09T21:00:00"},
                             {"totals", {0, 1234, 0, 0, 0}},
                             {"vat_rates", {1900, 900, 500, 10002}},
                             {"fiscal_receipts", 3},
                             {"cash_in", 0},
                             {"cash_out", 0},
                             {"payments", {1234, 0, 0, 0, 0, 0, 0, 0, 0}}};
    ASSERT_TRUE(sim_.Control({{"op", "patch_state"}, {"patch", {{"fiscal_memory", {record}}}}})["ok"].get<bool>());
    // The port is opened directly, the way the Z's own thread holds it when the steps run.
    ASSERT_EQ(port_.Open(sim_.Link(), 115200), OpenResult::kOpened);
  }
  void TearDown() override {
    // Recipients are global, so each test removes what it appended before the next test starts.
    for (const auto& entry : TheRecipients().Entries()) TheRecipients().Remove(entry.address);
  }

  fs::path OutBox(const std::string& name) { return home_.path() / "Mail" / "OutBox" / name; }

  testing::SettingsHome home_;
  testing::DevSimProcess sim_{testing::kDevsimPath};
  Tserial port_;
  const year_month_day today_ = 2024y / March / 10d;
};

TEST_F(ZReportMailTest, QueuesTheReportForTheZRecipientsOnly) {
  // Only this entry has its first flag set, the one that marks a Z recipient, so destination.txt
  // must hold just this address.
  TheRecipients().Append({"contabil@firma-demo.ro", true, false, false});
  TheRecipients().Append({"patron@firma-demo.ro", false, true, false});
  std::string error;
  ASSERT_EQ(GenerateZReportForMail(port_, "45", today_, error), ZMailOutcome::kQueued) << error;
  const fs::path folder = OutBox("Z_000045");
  EXPECT_TRUE(IsMailFolderComplete(folder));
  // The subject is the setting, " Raport Z ", the number, " - " and today's date.
  EXPECT_EQ(ReadFile(folder / "subject.txt"), "Magazin Casa 1 Raport Z 45 - 10.03.2024");
  EXPECT_EQ(Trim(ReadFile(folder / "destination.txt")), "contabil@firma-demo.ro");
  const std::string body = ReadFile(folder / "body.txt");
  // The attachment holds the same text as the body and is named after the folder.
  EXPECT_EQ(ReadFile(folder / "Attachments" / "Z_000045.txt"), body);
  // The brief report of that one Z, line by line with CR LF, the end line last.
  EXPECT_TRUE(StartsWith(body, "RAPORT MF DUPA NR. Z 45")) << body;
  EXPECT_NE(body.find("\r\nRAPORT SUMAR\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("09-03-2024"), std::string::npos) << body;
  EXPECT_NE(body.find("12.34"), std::string::npos) << body;
  // Two CR LFs at the end: the last report line's and the empty end line's.
  EXPECT_TRUE(EndsWith(body, "\r\n\r\n")) << body;
  // The leading space is trimmed from the marker.
  EXPECT_TRUE(WriteZOperationFile(home_.path(), " 45", error)) << error;
  EXPECT_EQ(ReadFile(home_.path() / "z_operation"), "45\r\n");
}

TEST_F(ZReportMailTest, WithoutZRecipientsNothingIsWrittenOrAsked) {
  TheRecipients().Append({"patron@firma-demo.ro", false, true, false});
  std::string error;
  EXPECT_EQ(GenerateZReportForMail(port_, "45", today_, error), ZMailOutcome::kNoRecipients);
  // kNoRecipients returns before any folder is made.
  EXPECT_FALSE(fs::exists(OutBox("Z_000045")));
}

TEST_F(ZReportMailTest, AQueuedMailForTheSameZIsNotBuiltAgain) {
  TheRecipients().Append({"contabil@firma-demo.ro", true, false, false});
  std::string error;
  ASSERT_EQ(GenerateZReportForMail(port_, "45", today_, error), ZMailOutcome::kQueued) << error;
  // Overwriting the body marks the first mail; a rebuild by the second call would change it.
  ASSERT_TRUE(WriteMailBody(OutBox("Z_000045"), "first", error)) << error;
  EXPECT_EQ(GenerateZReportForMail(port_, "45", today_, error), ZMailOutcome::kAlreadyQueued);
  EXPECT_EQ(ReadFile(OutBox("Z_000045") / "body.txt"), "first");
}

// After the fiscal memory is replaced the Z numbers start again at 1: the
// mail of the old Z 45, long sent, must not stop the mail of the new one.
TEST_F(ZReportMailTest, AMailOfTheSameNameInSentBoxDoesNotStopANewZ) {
  TheRecipients().Append({"contabil@firma-demo.ro", true, false, false});
  const fs::path old_mail = home_.path() / "Mail" / "SentBox" / "Z_000045";
  fs::create_directories(old_mail);
  // A folder holding only a body is enough to occupy the same name in SentBox.
  std::ofstream(old_mail / "body.txt") << "the Z 45 of the old fiscal memory";
  std::string error;
  ASSERT_EQ(GenerateZReportForMail(port_, "45", today_, error), ZMailOutcome::kQueued) << error;
  const fs::path folder = OutBox("Z_000045");
  ASSERT_TRUE(IsMailFolderComplete(folder));
  EXPECT_TRUE(StartsWith(ReadFile(folder / "body.txt"), "RAPORT MF DUPA NR. Z 45"));
  // Once sent it takes the old one's place in SentBox.
  fs::path sentbox;
  ASSERT_TRUE(GetMailSentBoxFolder(sentbox, error)) << error;
  ASSERT_TRUE(MoveMailFolder(folder, sentbox, error)) << error;
  // The move replaced the old SentBox folder's body with the new report.
  EXPECT_TRUE(StartsWith(ReadFile(old_mail / "body.txt"), "RAPORT MF DUPA NR. Z 45"));
}

TEST_F(ZReportMailTest, AReportThatCannotBeReadLeavesTheFolderUnsentAndLogged) {
  TheRecipients().Append({"contabil@firma-demo.ro", true, false, false});
  // Injects enough NAKs to fail one exchange, so reading the report fails at its prepare step.
  ASSERT_TRUE(sim_.Control({{"op", "fault"}, {"kind", "nak"}, {"count", testing::kNaksThatFailAnExchange}})["ok"]
                  .get<bool>());
  std::string error;
  EXPECT_EQ(GenerateZReportForMail(port_, "45", today_, error), ZMailOutcome::kFailed);
  // The error is the function prefix followed directly by the read's prepare prefix, with no
  // separator.
  EXPECT_TRUE(StartsWith(error, "GenerateZReportForMail:GetZFromCashRegister Ask Prepare Report :")) << error;
  // The destinations were written before the read, so the folder exists but keeps its in_work
  // marker.
  EXPECT_TRUE(fs::exists(OutBox("Z_000045") / "in_work"));
  EXPECT_NE(ReadFile(home_.path() / "error.log").find(error), std::string::npos);
  // A later attempt over the same folder completes it.
  EXPECT_EQ(GenerateZReportForMail(port_, "45", today_, error), ZMailOutcome::kQueued) << error;
  EXPECT_TRUE(IsMailFolderComplete(OutBox("Z_000045")));
}

// The steps after every Z, run by whoever printed it: the Z succeeds
// whatever happens to its mail; a mail that could not be built is said in
// red and built again later.
class ZReportStepsTest : public ZReportMailTest {
 protected:
  // One journal line as the steps report it: its text and its kind.
  struct Line {
    std::string text;
    StatusKind kind;
  };
  void SetUp() override {
    ZReportMailTest::SetUp();
    TheRecipients().Append({"contabil@firma-demo.ro", true, false, false});
    // A file where the mail store should be: no mail folder can be made.
    std::ofstream(home_.path() / "Mail") << "in the way";
    main_.Start();
  }
  size_t JournalSize() {
    size_t size = 0;
    // The journal is touched only on the main thread, so reads go through OnMain.
    main_.OnMain([&] { size = journal_.size(); });
    return size;
  }
  Line JournalLine(size_t index) {
    Line line;
    main_.OnMain([&] { line = journal_.at(index); });
    return line;
  }
  void ZReport() {
    std::string error;
    std::optional<ComandaDatecs> z_report;
    // Prints a Z on the simulator; the nRep output of the reply is the number passed to the steps.
    ASSERT_TRUE(ProcessLine(&port_, "69,1N", z_report, nullptr, error)) << error;
    steps_.Steps()(port_, z_report->OutputValue("nRep"));
    // The expected number comes from the simulator's last fiscal memory record, not from nRep.
    z_ = std::to_string(sim_.State()["fiscal_memory"].back()["number"].get<int>());
    // The marker is written even though the mail failed.
    EXPECT_EQ(ReadFile(home_.path() / "z_operation"), z_ + "\r\n");
    ASSERT_TRUE(main_.WaitFor([&] { return journal_.size() == 1; }));
    EXPECT_EQ(JournalLine(0).kind, StatusKind::kError);
    // Matching "Z " plus the number plus a space keeps a shorter number from matching inside a
    // longer one.
    EXPECT_NE(JournalLine(0).text.find("Z " + z_ + " "), std::string::npos) << JournalLine(0).text;
    EXPECT_TRUE(steps_.HasPending());
    // The retries open the configured port themselves.
    port_.Close();
  }

  std::string z_;  // the number of the Z just printed
  testing::MainLoopThread main_;
  std::vector<Line> journal_;  // main thread
  // The journal callback ignores the title and keeps only the text and kind.
  ZReportSteps steps_{main_.loop(), home_.path(),
                      [this](const std::string&, const std::string& text, StatusKind kind) {
                        journal_.push_back({text, kind});
                      }};
};

TEST_F(ZReportStepsTest, AFailedZMailIsBuiltAgainFromTheFiscalMemory) {
  ZReport();
  // Removing the blocking file lets the retry create the mail store.
  fs::remove(home_.path() / "Mail");
  main_.OnMain([&] { steps_.RetryPending(); });
  ASSERT_TRUE(main_.WaitFor([&] { return journal_.size() == 2; }));
  // The retry reports success as an information line, and the pending list empties.
  EXPECT_EQ(JournalLine(1).kind, StatusKind::kInformation);
  EXPECT_FALSE(steps_.HasPending());
  const std::string name = DocumentMailName(DocumentMailKind::kZReport, z_);
  ASSERT_TRUE(IsMailFolderComplete(OutBox(name)));
  EXPECT_TRUE(StartsWith(ReadFile(OutBox(name) / "body.txt"), "RAPORT MF DUPA NR. Z " + z_));
}

TEST_F(ZReportStepsTest, RetriesStopAfterTheLastAttemptWithARedLine) {
  ZReport();
  // The block stays in place, so each pass fails and raises the attempt count until kMaxAttempts
  // gives up; the 30 s limit covers those passes.
  ASSERT_TRUE(main_.WaitFor(
      [&] {
        steps_.RetryPending();  // ignored while a pass is running
        return journal_.size() == 2;
      },
      std::chrono::seconds(30)));
  EXPECT_EQ(JournalLine(1).kind, StatusKind::kError);
  EXPECT_NE(JournalLine(1).text.find("nu se mai reincearca"), std::string::npos) << JournalLine(1).text;
  EXPECT_FALSE(steps_.HasPending());
  // Nothing is pending any more, so this call does nothing; after Stop no later line can arrive.
  main_.OnMain([&] { steps_.RetryPending(); });
  main_.Stop();
  // journal_ is read after Stop, when the main thread is no longer touching it.
  EXPECT_EQ(journal_.size(), 2u);
}

}  // namespace
}  // namespace tarvo
