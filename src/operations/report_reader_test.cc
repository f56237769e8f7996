// Report lines and the text reading of periodic reports, against the
// simulator: the whole report as the device prints it, a stop half-way, and
// the failures of each step.
#include "operations/report_reader.h"

#include <gtest/gtest.h>

#include <mutex>

#include "common/text.h"
#include "device/command_execution.h"
#include "device/serial_port.h"
#include "operations/testing/operations_fixture.h"

namespace tarvo {
namespace {

const std::string kSub = "\x1A";

TEST(ConvertReportLineInText, EveryShapeOfLine) {
  struct Case {
    std::string line;
    bool ok;
    std::string text_or_error;
    bool end;
  };
  const std::string E = "ConvertReportLineInText: ";
  const Case cases[] = {
      // Trailing blanks go, leading ones stay.
      {kSub + "12\tN   Total   12.50   ", true, "  Total   12.50", false},
      {kSub + "12\tN xy\r\x01", true, "xy", false},  // control characters at the end go too
      {kSub + "7\tN ", true, "", false},              // exactly one byte after the font letter
      {kSub + "7\tN", false, E + "Line without number but no data after FONT", false},
      {kSub + "7\t", false, E + "Line without number but Font found", false},
      {kSub + "3\tB\xC8\x98" "ef", true, "ef", false},  // the skipped byte is one character
      {kSub + "\tE", true, "", true},
      {kSub + "\tEanything", true, "", true},
      {kSub + "\tN", false, E + "Line without number but not E(nd) Font", false},
      {kSub + "\t", false, E + "Line without number but Font found", false},
      {kSub + "ab\tN text", false, E + "Convert Line Number Error:'ab' is not a valid integer value", false},
      {kSub + "12 N text", false, E + "Line with number but no TAB found before Font", false},
      {kSub, false, E + "Line with number but no TAB found before Font", false},
      {"12\tN text", false, E + "Sub Not Found", false},
      {"", false, E + "InputIsEmpty", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string text = "unchanged", error;
    bool end = false;
    bool ok = ConvertReportLineInText(c.line, text, end, error);
    ASSERT_EQ(ok, c.ok) << error;
    EXPECT_EQ(ok ? text : error, c.text_or_error);
    EXPECT_EQ(end, c.end);
  }
}

TEST(ConvertReportLineInText, NeverClearsTheEndFlag) {
  bool end = true;
  std::string text, error;
  ASSERT_TRUE(ConvertReportLineInText(kSub + "1\tN text", text, end, error));
  EXPECT_TRUE(end);
}

class ReportReaderTest : public testing::OperationsTest {
 protected:
  void SetUp() override {
    testing::OperationsTest::SetUp();
    SetZRecords(3);
  }

  struct Outcome {
    bool success = false;
    std::string error;
    std::vector<std::string> lines;
  };

  // A reader without a main loop: its handlers run on its worker, so a stop
  // asked for by the line handler lands on an exact line.
  Outcome Read(const std::string& command_text, int stop_after_lines = 0, const std::string& port = "") {
    auto reader = thread_read_lines::Create(nullptr, port.empty() ? sim_.Link() : port, "115200", command_text);
    Outcome outcome;
    thread_read_lines* raw = reader.get();
    reader->SetLineHandler([&, raw](const std::string& line) {
      outcome.lines.push_back(line);
      if (static_cast<int>(outcome.lines.size()) == stop_after_lines) raw->RequestStop();
    });
    reader->SetTerminationHandler([&](thread_read_lines& ended) {
      outcome.success = ended.Success();
      outcome.error = ended.Error();
    });
    reader->Start();
    reader->Wait();
    return outcome;
  }

  // What the device prints for the same report, right-trimmed as the view shows it.
  std::vector<std::string> PrintedLines(const std::string& command_text) {
    Tserial port;
    EXPECT_EQ(port.Open(sim_.Link(), 115200), OpenResult::kOpened);
    std::string error;
    EXPECT_TRUE(ProcessLine(&port, command_text, nullptr, error)) << error;
    nlohmann::json documents = sim_.Documents();
    std::vector<std::string> lines;
    for (const auto& line : documents.back()["lines"]) lines.push_back(TrimRight(line.get<std::string>()));
    return lines;
  }
};

TEST_F(ReportReaderTest, ReadsTheWholeReportAsTheDevicePrintsItAndLeavesTheDeviceInFrames) {
  ClearSimLog();
  Outcome read = Read("73,1\b3");
  ASSERT_TRUE(read.success) << read.error;
  EXPECT_EQ(SimExchanges("answered"), (std::vector<std::pair<int, std::string>>{{153, ""}}));
  EXPECT_EQ(SimExchanges("text"), (std::vector<std::pair<int, std::string>>{{73, "1,3"}}));
  EXPECT_TRUE(sim_.Documents().empty());  // read, not printed

  // The end line adds an empty last line; the rest is the printed report.
  ASSERT_FALSE(read.lines.empty());
  EXPECT_EQ(read.lines.back(), "");
  read.lines.pop_back();
  std::vector<std::string> printed = PrintedLines("73,1\b3");
  EXPECT_EQ(read.lines, printed);
  ASSERT_FALSE(printed.empty());
  EXPECT_TRUE(Contains(printed.front(), "RAPORT MF DUPA NR. Z 1,3")) << printed.front();
  EXPECT_GT(printed.size(), 10u);
}

TEST_F(ReportReaderTest, StopEndsAfterTheCurrentLineAndKeepsTheLinesRead) {
  Outcome full = Read("73,1\b3");
  ASSERT_TRUE(full.success) << full.error;
  Outcome stopped = Read("73,1\b3", /*stop_after_lines=*/3);
  EXPECT_FALSE(stopped.success);
  EXPECT_EQ(stopped.error, "Afisare intrerupta");
  ASSERT_EQ(stopped.lines.size(), 3u);
  EXPECT_EQ(stopped.lines, std::vector<std::string>(full.lines.begin(), full.lines.begin() + 3));
  // Nothing brings the device back explicitly; its next command is answered as usual.
  Tserial port;
  ASSERT_EQ(port.Open(sim_.Link(), 115200), OpenResult::kOpened);
  std::string error;
  EXPECT_TRUE(ProcessLine(&port, "97,", nullptr, error)) << error;
}

TEST_F(ReportReaderTest, AStopOnTheFirstLineStillReadsOneMore) {
  // The stop is looked at only after a line fetched with DC1.
  Outcome stopped = Read("95,1\b3", /*stop_after_lines=*/1);
  EXPECT_EQ(stopped.error, "Afisare intrerupta");
  EXPECT_EQ(stopped.lines.size(), 2u);
}

TEST_F(ReportReaderTest, FailuresOfEachStep) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string command_text, port;
    std::string error_start;
  };
  Tserial holder;
  const Case cases[] = {
      {"missing port", [] {}, "95,1\b3", "/dev/tarvo-no-such-port", "/dev/tarvo-no-such-port inaccesibil Eroare:2"},
      {"port held by another program",
       [&] { ASSERT_EQ(holder.Open(sim_.Link(), 115200), OpenResult::kOpened); }, "95,1\b3", "",
       sim_.Link() + " inaccesibil Eroare:5"},
      {"prepare refused", [&] { ASSERT_TRUE(SimOk({{"op", "fault"}, {"kind", "nak"}, {"count", testing::kNaksThatFailAnExchange}})); }, "95,1\b3",
       "", "Ask Prepare Report :ERROR NAK Received from printer"},
      {"report that cannot be built", [] {}, "95,1\b2\b3", "",
       "Thread_read_lines Ask Report :ProcessLine| 95,1\b2\b3 Error:Input brief_get_z_report_by_number "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    Outcome outcome = Read(c.command_text, 0, c.port);
    holder.Close();
    EXPECT_FALSE(outcome.success);
    EXPECT_TRUE(StartsWith(outcome.error, c.error_start)) << outcome.error;
    EXPECT_TRUE(outcome.lines.empty());
  }
}

TEST_F(ReportReaderTest, APortFreedBeforeTheSecondAttemptIsUsed) {
  Tserial holder;
  ASSERT_EQ(holder.Open(sim_.Link(), 115200), OpenResult::kOpened);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    holder.Close();
  });
  Outcome read = Read("95,1\b3");
  release.join();
  EXPECT_TRUE(read.success) << read.error;
}

}  // namespace
}  // namespace tarvo
