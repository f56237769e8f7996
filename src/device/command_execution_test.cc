/*
 * Tests for running command texts against a device that answers over a pseudo-terminal. DeviceTest
 * scripts each answer frame per command code, and the tests cover framing, repeats, sequence
 * numbers, result and status codes, the Z-report and receipt-opening rules, text reports, and the
 * command thread. SimDeviceTest drives an external device simulator through fault requests and
 * reads back its exchange log and printed documents. Both fixtures build the catalogue in SetUp
 * before any line is processed, and every test opens its own Tserial connection.
 */
#include "device/command_execution.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "common/main_loop.h"
#include "common/testing/main_loop_thread.h"
#include "common/text.h"
#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "device/answer_text.h"
#include "device/command_thread.h"
#include "device/device_lock.h"
#include "device/device_status.h"
#include "device/frame.h"
#include "device/serial_port.h"
#include "device/testing/devsim_process.h"
#include "device/testing/pty_responder.h"

namespace tarvo {
namespace {

using testing::AnswerFrame;
using testing::NormalStatus;
using testing::PtyResponder;
using testing::Request;
using testing::StatusWith;

// Tries the lock from a separate thread, so a lock still held by the calling thread counts as
// taken; a successful try is undone at once.
bool TheDeviceLockIsFree() {
  bool free = false;
  std::thread([&] {
    free = TheDeviceLock().try_lock();
    if (free) TheDeviceLock().unlock();
  }).join();
  return free;
}

// A device on a pseudo-terminal whose answers the test scripts per command.
class DeviceTest : public ::testing::Test {
 protected:
  // Settings are loaded into a test home, and the serial port setting points at the pty slave so
  // that calls with a null port reach the same responder; the handler is installed before Start so
  // the first request is already answered.
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    Settings::Find("SerialComPort")->SetValue(pty_.SlavePath());
    BuildCatalogue();
    pty_.SetHandler([this](const Request& r) { return Answer(r); });
    pty_.Start();
  }
  void TearDown() override { pty_.Stop(); }
  // Default: a good answer with the data the test registered for the command.
  virtual std::string Answer(const Request& r) {
    // A test-set reply_ replaces the default answer entirely; otherwise an unregistered command is
    // answered with empty data, checked with count so the map gains no entry, under the current
    // status_.
    if (reply_) return reply_(r);
    std::string data = data_.count(r.cmd) ? data_[r.cmd] : "";
    return AnswerFrame(r.seq, r.cmd, data, status_);
  }
  // Opens the pty slave at 115200; fails the test unless the open reports kOpened.
  void OpenPort() { ASSERT_EQ(port_.Open(pty_.SlavePath(), 115200), OpenResult::kOpened); }
  // Codes of every request the responder received, in order, repeats included, so a resent frame
  // shows up twice.
  std::vector<int> Commands() {
    std::vector<int> codes;
    for (const auto& r : pty_.Requests()) codes.push_back(r.cmd);
    return codes;
  }

  testing::SettingsHome home_;
  PtyResponder pty_;
  Tserial port_;
  // Answer data per command code for the default reply.
  std::map<int, std::string> data_;
  // Status bytes attached to each default answer; tests swap in StatusWith sets to trigger error
  // numbers or printing conditions.
  std::string status_ = NormalStatus();
  std::function<std::string(const Request&)> reply_;
};

// Data 90 is answered with a frame that has SYN bytes in front and one inside it after five bytes;
// the probe must still parse the serial number.
TEST_F(DeviceTest, SynBeforeAndBetweenBytesIsDroppedAndSequenceAdvances) {
  data_[90] = "1.05 01Jan26,ABCD,1,RO,DY000123";
  reply_ = [&](const Request& r) {
    std::string frame = AnswerFrame(r.seq, r.cmd, data_[90]);
    return "\x16\x16" + frame.substr(0, 5) + "\x16" + frame.substr(5);
  };
  OpenPort();
  // 0xFE is the value the previous() helper further down treats as coming just before
  // kFirstSequence, so this exchange also exercises the sequence wrap.
  SetSequenceForTest(0xFE);
  Device_Information_Structure info;
  std::string error;
  ASSERT_TRUE(DeviceProbe(port_, nullptr, info, error)) << error;
  EXPECT_EQ(info.SerialNumber, "DY000123");
  EXPECT_EQ(pty_.Requests()[0].seq, 0xFE);
  // DeviceProbe on an open port sends command 90 with data "1".
  EXPECT_EQ(pty_.Requests()[0].data, "1");
  EXPECT_TRUE(pty_.Requests()[0].checksum_ok);
  EXPECT_EQ(CurrentSequence(), 0x26);
}

// Every request is answered with a lone NAK byte.
TEST_F(DeviceTest, NakIsAnsweredWithTheSameFrameTwiceThenFailsWithoutSequenceChange) {
  reply_ = [](const Request&) { return std::string("\x15"); };
  OpenPort();
  int before = CurrentSequence();
  std::string error;
  EXPECT_FALSE(ProcessLine(&port_, "90,1", nullptr, error));
  EXPECT_EQ(error, "ERROR NAK Received from printer");
  auto requests = pty_.Requests();
  // One send plus two repeats; each repeat is the byte-identical frame, so the sequence number is
  // neither advanced during the repeats nor after the failure.
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) EXPECT_EQ(r.seq, before);
  EXPECT_EQ(CurrentSequence(), before);
  const std::string frame = BuildRequestFrame(90, "1", before);
  EXPECT_EQ(pty_.RawInput(), frame + frame + frame);
}

// An empty reply means the device never answers, so each send ends in a read time-out.
TEST_F(DeviceTest, SilentDeviceGetsThreeRequestsWithTheSameSequence) {
  reply_ = [](const Request&) { return std::string(); };
  OpenPort();
  std::string error;
  EXPECT_FALSE(ProcessLine(&port_, "90,1", nullptr, error));
  EXPECT_EQ(error, "ERROR Reading :Timeout");
  auto requests = pty_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].seq, requests[2].seq);

  // In probe mode only one frame is sent, so the count goes from 3 to 4.
  port_.SetProbeMode(true);  // the port search sends once
  EXPECT_FALSE(ProcessLine(&port_, "90,1", nullptr, error));
  EXPECT_EQ(pty_.RequestCount(), 4);
}

// The first answer breaks off after nine bytes; the repeat must not mix those leftover bytes into
// the second, complete answer.
TEST_F(DeviceTest, RepeatAfterAnInterruptedAnswerStartsClean) {
  std::atomic<int> calls{0};
  reply_ = [&](const Request& r) {
    std::string frame = AnswerFrame(r.seq, r.cmd, "19.00,9.00,5.00,0.00");
    return calls++ == 0 ? frame.substr(0, 9) : frame;  // first answer breaks off
  };
  OpenPort();
  std::optional<ComandaDatecs> command;
  std::string error;
  ASSERT_TRUE(ProcessLine(&port_, "97", command, nullptr, error)) << error;
  EXPECT_EQ(command->OutputValue("TaxA"), "19.00");
  // Two requests: the broken answer and the repeat that succeeded.
  EXPECT_EQ(pty_.RequestCount(), 2);
}

// Each execution owns its values: an answer the caller holds stays as it
// was read when the same command runs again, on this thread or another.
TEST_F(DeviceTest, AnAnswerReadStaysAsItWasWhenTheCommandRunsAgain) {
  data_[97] = "19.00,9.00,5.00,0.00";
  OpenPort();
  std::optional<ComandaDatecs> first, second;
  std::string error;
  ASSERT_TRUE(ProcessLine(&port_, "97", first, nullptr, error)) << error;
  data_[97] = "21.00,11.00,5.00,0.00";
  // The second run happens on another thread after the data changed; error is shared but the join
  // keeps the two uses apart.
  std::thread([&] { ASSERT_TRUE(ProcessLine(&port_, "97", second, nullptr, error)) << error; }).join();
  EXPECT_EQ(first->OutputValue("TaxA"), "19.00");
  EXPECT_EQ(second->OutputValue("TaxA"), "21.00");
}

// An answer frame that does not carry the request's SEQ and CMD belongs to
// another request (a late answer after a time-out): it is dropped, and
// reading goes on for the right one.
TEST_F(DeviceTest, AnAnswerForAnotherRequestIsDroppedAndReadingGoesOn) {
  const std::string taxes = "19.00,9.00,5.00,0.00";
  // Mirrors the sequence wrap: the request before kFirstSequence went out as 0xFE.
  auto previous = [](int seq) { return seq == kFirstSequence ? 0xFE : seq - 1; };
  struct Case {
    const char* name;
    std::function<std::string(const Request&, int call)> reply;
    // Expected sends: 1 when the wrong frame comes in the same reply before the right one, 2 when
    // the first reply holds only a wrong frame and a time-out forces a repeat, 3 when every reply
    // is wrong.
    int requests;
    const char* error;  // nullptr: the rates are read
  } cases[] = {
      {"late answer of the previous request",
       [&](const Request& r, int) {
         return AnswerFrame(previous(r.seq), r.cmd, "1.00,2.00,3.00,4.00") + AnswerFrame(r.seq, r.cmd, taxes);
       },
       1, nullptr},
      {"answer to another command, then SYN",
       [&](const Request& r, int) {
         return AnswerFrame(r.seq, 90, "1.0,AB,1,RO,DY1") + "\x16" + AnswerFrame(r.seq, r.cmd, taxes);
       },
       1, nullptr},
      {"only a late answer the first time",
       [&](const Request& r, int call) {
         return call == 0 ? AnswerFrame(previous(r.seq), 90, "1.0,AB,1,RO,DY1") : AnswerFrame(r.seq, r.cmd, taxes);
       },
       2, nullptr},
      {"only late answers",
       [&](const Request& r, int) { return AnswerFrame(previous(r.seq), r.cmd, "1.00,2.00,3.00,4.00"); }, 3,
       "ERROR Reading :Timeout"},
  };
  OpenPort();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls{0};
    // reply_ captures this iteration's case by reference, and calls restarts at zero for each case
    // so "the first time" means the case's first send.
    reply_ = [&](const Request& r) { return c.reply(r, calls++); };
    // The responder's counts run across all cases, so each case measures its own difference.
    const int requests_before = pty_.RequestCount();
    std::optional<ComandaDatecs> command;
    std::string error;
    const bool ok = ProcessLine(&port_, "97", command, nullptr, error);
    EXPECT_EQ(ok, c.error == nullptr) << error;
    if (ok) {
      EXPECT_EQ(command->OutputValue("TaxA"), "19.00");
      EXPECT_EQ(command->OutputValue("TaxD"), "0.00");
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(pty_.RequestCount() - requests_before, c.requests);
  }
}

TEST_F(DeviceTest, GarbageFloodIsBoundedAndCorruptAnswersAreReported) {
  // More than kMaxAnswerBytes of garbage must end the read with an error rather than keep
  // collecting.
  reply_ = [](const Request&) { return std::string(kMaxAnswerBytes + 10, 'G'); };
  OpenPort();
  std::string error;
  EXPECT_FALSE(ProcessLine(&port_, "97", nullptr, error));
  EXPECT_EQ(error, "ERROR Reading :Answer too long");
  reply_ = [](const Request& r) {
    std::string frame = AnswerFrame(r.seq, r.cmd, "19.00,9.00,5.00,0.00");
    // Flips one bit in the second-to-last byte; the expected error shows that byte is checked as
    // part of the checksum.
    frame[frame.size() - 2] ^= 1;
    return frame;
  };
  int before = CurrentSequence();
  const int sent_before = pty_.RequestCount();
  // Drops whatever remains of the garbage flood so it cannot spill into the next exchange.
  port_.DiscardInput();
  EXPECT_FALSE(ProcessLine(&port_, "97", nullptr, error));
  EXPECT_EQ(error, "ERROR Decode : PRINTER BCC is wrong - Atentie! USE FIFO trebuie BIFAT la COM in Device Manager");
  // Asked for twice more, then given up; the request stays the same one.
  EXPECT_EQ(pty_.RequestCount(), sent_before + 3);
  EXPECT_EQ(CurrentSequence(), before);
}

// Data 110 holds the day's totals and data 69 the report's own answer.
TEST_F(DeviceTest, ZReportRunsDayTotalsFirstAndLinksThem) {
  data_[110] = "10.00,0.00,250.50,0,0,0,0,0,0,17,230,0";
  data_[69] = "18,0.00,47.90,0.00,0.00,0.00";
  OpenPort();
  std::optional<ComandaDatecs> command;
  std::string error;
  ASSERT_TRUE(ProcessLine(&port_, "69,1N", command, nullptr, error)) << error;
  // The totals query goes out first, with data "A", then the closing itself.
  EXPECT_EQ(Commands(), (std::vector<int>{110, 69}));
  EXPECT_EQ(pty_.Requests()[0].data, "A");
  // Its caller runs the Z steps with this number.
  EXPECT_TRUE(IsZReport(*command));
  EXPECT_EQ(command->OutputValue("nRep"), "18");
  // The answer text lists the report's own fields, then a blank line, then the linked totals under
  // their payment names.
  std::string text = AnswerText(*command);
  EXPECT_EQ(text,
            "[Answer]\nCommandName=reports\nnRep=18\nTotEXEPTAT=0.00\nTaxA=47.90\nTaxB=0.00\nTaxC=0.00\nTaxD=0.00\n"
            "\nCard=10.00\nNOT_USED=0.00\nNumerar=250.50\nTichete masa=0\nTichete valorice=0\nVoucher=0\n"
            "Credit=0\nPlata moderna=0\nAlte metode=0\n");
  // An X report is not linked, nor a Z.
  ASSERT_TRUE(ProcessLine(&port_, "69,3", command, nullptr, error)) << error;
  EXPECT_EQ(command->LinkedCommand, nullptr);
  EXPECT_FALSE(IsZReport(*command));
}

TEST_F(DeviceTest, SaleOpensTheReceiptWithTheConfiguredPassword) {
  // The receipt password comes from settings at run time, and the opening request sends "1,7" for
  // operator 1.
  Settings::Find("ReceiptPassword")->SetValue("7");
  OpenPort();
  FiscalPrinterStatus status;  // new: no receipt open yet
  // After the first exchange the device reports an open receipt, so the second sale is sent
  // without another opening command 48; the sequence 48, 58, 58 confirms this.
  status_ = StatusWith({status_item::kFiscalReceiptOpen});
  std::string error;
  ASSERT_TRUE(ProcessLine(&port_, "58,+1*1.000@5.00", &status, error)) << error;
  ASSERT_TRUE(ProcessLine(&port_, "58,+1*2.000@5.00", &status, error)) << error;
  EXPECT_EQ(Commands(), (std::vector<int>{48, 58, 58}));
  EXPECT_EQ(pty_.Requests()[0].data, "1,7");
  EXPECT_EQ(pty_.Requests()[1].data, "+1*1.000@5.00");
}

TEST_F(DeviceTest, StatusAndResultCodesDecideTheOutcome) {
  OpenPort();
  std::string error;
  // These status bits make the device report an error number; the error text is its symbolic name.
  status_ = StatusWith({31, 34, 36});  // error number 82 in the fourth byte
  EXPECT_FALSE(ProcessLine(&port_, "97", nullptr, error));
  EXPECT_EQ(error, "DAILY_Z_REPORT_NOT_PRINTED");
  // The cash query is answered whatever the error number says.
  data_[70] = "P,120.00,0.00,0.00";
  std::optional<ComandaDatecs> command;
  ASSERT_TRUE(ProcessLine(&port_, "70,0", command, nullptr, error)) << error;
  EXPECT_EQ(command->OutputValue("Cash"), "120.00");
  status_ = NormalStatus();

  data_[70] = "F,120.00,0.00,0.00";
  // A result field of F fails the execution, yet the command is still filled and flagged
  // ResultNotPerformed.
  EXPECT_FALSE(ProcessLine(&port_, "70,-500.00", command, nullptr, error));
  EXPECT_EQ(error, "Result code different from P(erformed), received:F");
  EXPECT_TRUE(command->ResultNotPerformed);

  // For command 107 an F result sets the flag without failing the call.
  data_[107] = "F";
  ASSERT_TRUE(ProcessLine(&port_, "107,N", command, nullptr, error)) << error;
  EXPECT_TRUE(command->ResultNotPerformed);

  // Command 114's first field is data, not a result code, so its F is ignored.
  data_[114] = "F,0,0,0,0,0";  // fiscal-memory answers are not result codes
  ASSERT_TRUE(ProcessLine(&port_, "114,1\bP\b2", nullptr, error)) << error;
}

// End of paper is reported in the status; the printing check runs only when a status object is
// passed, and the error starts with the condition's name and a # separator.
TEST_F(DeviceTest, PrintingCheckRunsOnlyWithAStatusObject) {
  OpenPort();
  status_ = StatusWith({status_item::kEndOfPaper});
  std::string error;
  FiscalPrinterStatus status;
  EXPECT_FALSE(ProcessLine(&port_, "38", &status, error));
  EXPECT_TRUE(StartsWith(error, "ErrorCode:EndOfPaper\n#")) << error;
  EXPECT_TRUE(ProcessLine(&port_, "38", nullptr, error)) << error;
  // Command 39 is exempt from the printing check even with a status object.
  EXPECT_TRUE(ProcessLine(&port_, "39", &status, error)) << error;  // 39 does not print-check
}

TEST_F(DeviceTest, ReportAfterPrepareIsATextLineStoredWholeWithoutDecoding) {
  reply_ = [](const Request& r) {
    // Command 153 gets an empty frame; the report that follows gets a raw line with a leading SYN
    // and an LF ending instead of a frame.
    if (r.cmd == 153) return AnswerFrame(r.seq, r.cmd, "");
    return std::string("\x16Z 0017 12.01.2026 \xBA" "i total\n");
  };
  OpenPort();
  std::optional<ComandaDatecs> command;
  std::string error;
  TextReportStep failed = TextReportStep::kPrepare;
  ASSERT_TRUE(RequestTextReport(port_, "95,17\b17", command, failed, error)) << error;
  // The SYN and the closing LF are absent from Answer; the expected bytes also differ from the raw
  // ones in one character.
  EXPECT_EQ(command->OutputValue("Answer"), "Z 0017 12.01.2026 \xC5\x9Fi total");
  ASSERT_EQ(pty_.RequestCount(), 2);
  EXPECT_EQ(pty_.Requests()[0].cmd, 153);
  // The backspace separators of the report text go out as commas in the request data.
  EXPECT_EQ(pty_.Requests()[1].data, "17,17");
}

// Each step of a text report fails with its own text, and says which it was.
TEST_F(DeviceTest, ATextReportSaysWhichOfItsTwoStepsFailed) {
  OpenPort();
  std::optional<ComandaDatecs> command;
  std::string error;
  // failed is preset to the opposite step each time, so the checks prove the call wrote it.
  TextReportStep failed = TextReportStep::kReport;
  reply_ = [](const Request&) { return std::string("\x15"); };
  // Every reply is a NAK, so the prepare command 153 fails and the report is never sent.
  EXPECT_FALSE(RequestTextReport(port_, "95,1\b2", command, failed, error));
  EXPECT_EQ(failed, TextReportStep::kPrepare);
  EXPECT_EQ(error, "ERROR NAK Received from printer");
  reply_ = nullptr;
  // With default answers restored, 153 succeeds but a report text with one field too many fails to
  // build, and the error names the line.
  EXPECT_FALSE(RequestTextReport(port_, "95,1\b2\b3", command, failed, error));
  EXPECT_EQ(failed, TextReportStep::kReport);
  EXPECT_TRUE(StartsWith(error, "ProcessLine| 95,1\b2\b3 Error:Input brief_get_z_report_by_number ")) << error;
}

// Another port is opened and used between the two; text mode belongs to the device on port_, so
// the answer is still read as text.
TEST_F(DeviceTest, ATextReportIsReadAsTextWhateverRanOnAnotherPort) {
  reply_ = [](const Request& r) {
    if (r.cmd == 153) return AnswerFrame(r.seq, r.cmd, "");
    return std::string("\x1A" "1\tN title\n");
  };
  PtyResponder other;
  other.SetHandler([](const Request& r) { return AnswerFrame(r.seq, r.cmd, "1.0,AB,1,RO,DY1"); });
  other.Start();
  OpenPort();
  Tserial other_port;
  ASSERT_EQ(other_port.Open(other.SlavePath(), 115200), OpenResult::kOpened);
  std::string error;
  std::optional<ComandaDatecs> command;
  ASSERT_TRUE(ProcessLine(&other_port, "90,1", nullptr, error)) << error;
  TextReportStep failed = TextReportStep::kPrepare;
  ASSERT_TRUE(RequestTextReport(port_, "95,1\b2", command, failed, error)) << error;
  // Answer keeps the leading 0x1A byte; only the final LF is removed.
  EXPECT_EQ(command->OutputValue("Answer"), "\x1A" "1\tN title");
}

TEST_F(DeviceTest, TextModeLastsOneCommandAndAPrintedReportIsAFrame) {
  OpenPort();
  std::string error;
  std::optional<ComandaDatecs> command;
  // Printed: the device answers with a frame, read to ETX at once.
  ASSERT_TRUE(ProcessLine(&port_, "95,5\b9", command, nullptr, error)) << error;
  // A printed report is read up to ETX as an ordinary frame, so there is no wait for an LF and no
  // repeat.
  EXPECT_EQ(pty_.RequestCount(), 1);  // no re-send after a wait for LF
  // "153," followed by another command: the report after that is printed again.
  ASSERT_TRUE(ProcessLine(&port_, "153,", nullptr, error)) << error;
  ASSERT_TRUE(ProcessLine(&port_, "97,", nullptr, error)) << error;
  ASSERT_TRUE(ProcessLine(&port_, "79,010124\b310124", command, nullptr, error)) << error;
  // A text report is one call: the same report asked for after it is printed.
  bool after_prepare = false;
  // Answers with text only to a 95 that comes right after a 153; after_prepare is updated on each
  // request, so text mode covers exactly one following command.
  reply_ = [&](const Request& r) {
    const bool text = after_prepare && r.cmd == 95;
    after_prepare = r.cmd == 153;
    return text ? std::string("\x1A" "1\tN title\n") : AnswerFrame(r.seq, r.cmd, "", status_);
  };
  TextReportStep failed = TextReportStep::kPrepare;
  ASSERT_TRUE(RequestTextReport(port_, "95,1\b2", command, failed, error)) << error;
  EXPECT_EQ(command->OutputValue("Answer"), "\x1A" "1\tN title");
  // The same report through ProcessLine is printed, so its Answer is empty.
  ASSERT_TRUE(ProcessLine(&port_, "95,1\b2", command, nullptr, error)) << error;
  EXPECT_EQ(command->OutputValue("Answer"), "");
  EXPECT_EQ(Commands(), (std::vector<int>{95, 153, 97, 79, 153, 95, 95}));
}

TEST_F(DeviceTest, FailuresBeforeTheWireNameTheLineButNeverThePassword) {
  OpenPort();
  std::string error;
  // Code 255 is not in the catalogue, so the line fails to build and the error carries the whole
  // line.
  EXPECT_FALSE(ProcessLine(&port_, "255,PrnQuality[\\t][\\t]", nullptr, error));
  EXPECT_EQ(error, "ProcessLine| 255,PrnQuality[\\t][\\t] Error:CommandWithCommandCode| Command Code:255 not found");
  // The extra field makes the opening line fail to build; the error text must not contain the
  // password field.
  EXPECT_FALSE(ProcessLine(&port_, "48,1\b4321\bextra", nullptr, error));
  EXPECT_FALSE(Contains(error, "4321")) << error;
  // A blank line succeeds and sends nothing.
  EXPECT_TRUE(ProcessLine(&port_, "  ", nullptr, error));
  // 230 bytes of data exceed the 219-byte frame limit, so encoding fails before anything is sent.
  EXPECT_FALSE(ProcessLine(&port_, "54," + std::string(230, 'x'), nullptr, error));
  EXPECT_EQ(error, "ERROR Encode : DATA longer than 219 bytes");
  // None of these lines reached the device.
  EXPECT_EQ(pty_.RequestCount(), 0);
}

TEST_F(DeviceTest, ConfiguredPortIsOpenedPerCommand) {
  std::string error;
  std::optional<ComandaDatecs> command;
  data_[97] = "19.00,9.00,5.00,0.00";
  // A null port makes ProcessLine open the configured port for this single command.
  ASSERT_TRUE(ProcessLine(nullptr, "97", command, nullptr, error)) << error;
  EXPECT_EQ(command->OutputValue("TaxD"), "0.00");
  Settings::Find("SerialComPort")->SetValue("/dev/ttyNoSuchPort7");
  Status failure;
  EXPECT_FALSE(ProcessLine(nullptr, "97", command, nullptr, failure));
  // A port that does not exist fails to open; the Status code maps to connection state 2, and the
  // message carries the same number between # signs.
  EXPECT_EQ(ConnectionStateOf(failure.code()), 2);
  error = failure.message();
  EXPECT_TRUE(Contains(error, "#2#")) << error;
}

TEST_F(DeviceTest, CommandThreadRunsTheListUnderTheLockAndReportsOnTheMainLoop) {
  data_[97] = "19.00,9.00,5.00,0.00";
  data_[70] = "P,10.00,0.00,0.00";
  testing::MainLoopThread main;
  main.Start();
  MainLoop& loop = main.loop();
  struct Outcome {
    bool success;
    std::string error;
    size_t results;
    bool on_main;
  };
  // Builds a command thread from the first text and adds the rest; Create receives an empty text
  // when the list is empty.
  auto run = [&](std::vector<std::string> texts) {
    std::promise<Outcome> done;
    auto thread = Thread_Command_Execution::Create(texts.empty() ? "" : texts[0], &loop);
    for (size_t i = 1; i < texts.size(); ++i) thread->AddCommandText(texts[i]);
    // The handler fills the promise, and get() blocks until then, so the promise and the outcome
    // outlive the thread's report.
    thread->SetTerminationHandler([&](Thread_Command_Execution& t) {
      done.set_value({t.Success(), t.Error(), t.Results().size(), loop.IsMainThread()});
    });
    thread->Start();
    return done.get_future().get();
  };
  Outcome ok = run({"97", "70,0"});
  EXPECT_TRUE(ok.success) << ok.error;
  EXPECT_EQ(ok.results, 2u);
  EXPECT_TRUE(ok.on_main);

  // The unbuildable second text stops the list: only the first result is kept and 70 is never
  // sent.
  Outcome stopped = run({"97", "255,PrnQuality[\\t][\\t]", "70,0"});
  EXPECT_FALSE(stopped.success);
  EXPECT_EQ(stopped.results, 1u);
  EXPECT_TRUE(StartsWith(stopped.error, "ProcessLine| 255,")) << stopped.error;
  // Request codes accumulate across both runs: 97 and 70 from the first, 97 from the second.
  EXPECT_EQ(Commands(), (std::vector<int>{97, 70, 97}));
  // The lock must be released after a failed run too.
  EXPECT_TRUE(TheDeviceLockIsFree());

  // With no texts the run fails but has no error text.
  Outcome empty = run({});
  EXPECT_FALSE(empty.success);
  EXPECT_EQ(empty.error, "");
  main.Stop();
}

// A job that follows a command with work of its own (the core's Z steps)
// gets each command that succeeded, on the worker, with the connection
// still open and before the next text goes out.
class FollowedCommandThread final : public Thread_Command_Execution {
 public:
  struct Seen {
    int code;
    bool port_open;
    int requests_sent;
    bool operator==(const Seen&) const = default;
  };
  static std::shared_ptr<FollowedCommandThread> Create(PtyResponder& device) {
    return std::shared_ptr<FollowedCommandThread>(new FollowedCommandThread(device));
  }
  std::vector<Seen> seen;

 private:
  // A null main loop: the test waits with Wait instead of a termination handler.
  explicit FollowedCommandThread(PtyResponder& device) : Thread_Command_Execution(nullptr), device_(device) {}
  void AfterCommand(Tserial& port, const ComandaDatecs& command) override {
    seen.push_back({command.code, port.IsOpen(), device_.RequestCount()});
  }
  PtyResponder& device_;
};

TEST_F(DeviceTest, ACommandThreadFollowsEachCommandThatSucceededOnItsOpenConnection) {
  data_[97] = "19.00,9.00,5.00,0.00";
  data_[110] = "10.00,0.00,250.50,0,0,0,0,0,0,17,230,0";
  data_[69] = "18,0.00,47.90,0.00,0.00,0.00";
  auto thread = FollowedCommandThread::Create(pty_);
  // 97, a Z report, an unbuildable 255 line and another 97; the list stops at 255, so the last 97
  // never runs.
  for (const char* text : {"97", "69,1N", "255,", "97"}) thread->AddCommandText(text);
  thread->Start();
  thread->Wait();
  EXPECT_FALSE(thread->Success());
  // The Z report is seen after its totals query and its own request, three requests in total, and
  // nothing is recorded for the failed line.
  EXPECT_EQ(thread->seen, (std::vector<FollowedCommandThread::Seen>{{97, true, 1}, {69, true, 3}}));
}

// The device simulator on a pseudo-terminal, for what the device itself does
// under its faults: refusing to print, losing or spoiling answers, NAK.
class SimDeviceTest : public ::testing::Test {
 protected:
  // One exchange as the simulator logged it.
  struct Exchange {
    int cmd;
    int seq;
    std::string data;
    std::string outcome;
  };

  void SetUp() override {
    // kDevsimPath is empty when the build has no simulator, and the test fails at once.
    ASSERT_NE(std::string(testing::kDevsimPath), "") << "built without the simulator";
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    BuildCatalogue();
    ASSERT_TRUE(sim_.Started());
    ASSERT_EQ(port_.Open(sim_.Link(), 115200), OpenResult::kOpened);
  }
  // Adds op "fault" to the request and asserts that the simulator acknowledged it.
  void Fault(nlohmann::json request) {
    request["op"] = "fault";
    ASSERT_TRUE(sim_.Control(request)["ok"].get<bool>()) << request;
  }
  // The simulator's exchanges for one command code, in log order, with the outcome each one got.
  std::vector<Exchange> Log(int cmd) {
    std::vector<Exchange> chosen;
    const nlohmann::json log = sim_.Control({{"op", "log"}});
    for (const auto& e : log["exchanges"]) {
      if (e["cmd"].get<int>() != cmd) continue;
      chosen.push_back(
          {cmd, e["seq"].get<int>(), e["data"].get<std::string>(), e["outcome"].get<std::string>()});
    }
    return chosen;
  }
  // Every printed line from every document the simulator produced, in order.
  std::vector<std::string> PrintedLines() {
    std::vector<std::string> lines;
    for (const auto& document : sim_.Documents()) {
      for (const auto& line : document["lines"]) lines.push_back(line.get<std::string>());
    }
    return lines;
  }
  // Counts printed lines containing text, so a line printed twice counts twice.
  size_t LinesContaining(const std::string& text) {
    size_t count = 0;
    for (const auto& line : PrintedLines()) count += Contains(line, text);
    return count;
  }

  testing::SettingsHome home_;
  testing::DevSimProcess sim_{testing::kDevsimPath};
  Tserial port_;
  FiscalPrinterStatus status_;
};

TEST_F(SimDeviceTest, APrintingCommandRefusedOutOfPcModeFailsWhileQueriesStillAnswer) {
  std::string error;
  // Opens a fiscal receipt before PC mode is switched off.
  ASSERT_TRUE(ProcessLine(&port_, "48,1\b1", &status_, error)) << error;
  Fault({{"kind", "pc_mode_off"}});

  EXPECT_FALSE(ProcessLine(&port_, "54,Refuzat", &status_, error));
  EXPECT_TRUE(StartsWith(error, "ErrorCode:PrintingIsNotAllowed\n#")) << error;
  // The refused text leaves the receipt open.
  EXPECT_EQ(status_.Value(status_item::kFiscalReceiptOpen), 1);
  // Queries are answered out of PC mode and carry no printing check.
  std::optional<ComandaDatecs> command;
  ASSERT_TRUE(ProcessLine(&port_, "97", command, &status_, error)) << error;
  EXPECT_EQ(command->OutputValue("TaxA"), "19.00");
  ASSERT_TRUE(ProcessLine(&port_, "90,0", &status_, error)) << error;

  Fault({{"kind", "pc_mode_on"}});
  // The same text again goes out under a new sequence number: the device would
  // otherwise send its stored refusal instead of printing.
  ASSERT_TRUE(ProcessLine(&port_, "54,Refuzat", &status_, error)) << error;
  // The refused request and the repeat, each logged under its own sequence number.
  std::vector<Exchange> texts = Log(54);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].seq, texts[1].seq);
  EXPECT_EQ(texts[1].outcome, "answered");
  ASSERT_TRUE(ProcessLine(&port_, "130,", &status_, error)) << error;
  // Closing the receipt prints it; the refused attempt left no line behind.
  EXPECT_EQ(LinesContaining("Refuzat"), 1u);
}

// The client's fiscal code is printed too: refused out of PC mode, it must not
// pass for done, or the receipt would go out without the client's code.
TEST_F(SimDeviceTest, ClientCodeRefusedOutOfPcModeFails) {
  std::string error;
  // Opens a receipt first, as in the previous test.
  ASSERT_TRUE(ProcessLine(&port_, "48,1\b1", &status_, error)) << error;
  Fault({{"kind", "pc_mode_off"}});
  EXPECT_FALSE(ProcessLine(&port_, "57,RO1234567", &status_, error));
  EXPECT_TRUE(StartsWith(error, "ErrorCode:PrintingIsNotAllowed\n#")) << error;
  Fault({{"kind", "pc_mode_on"}});
  ASSERT_TRUE(ProcessLine(&port_, "57,RO1234567", &status_, error)) << error;
  ASSERT_TRUE(ProcessLine(&port_, "130,", &status_, error)) << error;
  // Printed exactly once after the refused attempt and the retry.
  EXPECT_EQ(LinesContaining("RO1234567"), 1u);
}

// The device keeps its last answer and sends it again for the same request,
// without running the command twice; so a lost or spoilt answer, or a NAK, is
// asked for again with the very same frame before the exchange fails.
TEST_F(SimDeviceTest, ALostSpoiltOrRefusedAnswerIsAskedForAgainWithTheSameFrame) {
  // The hint appended to decode errors; the expected texts below are built from it.
  const std::string hint = kFifoHint;
  struct Case {
    const char* kind;
    // How many consecutive answers the fault spoils.
    int count;
    bool probe;
    std::string error;  // empty: the exchange succeeds
  } cases[] = {
      {"nak", 1, false, ""},
      {"nak", 2, false, ""},
      {"drop", 2, false, ""},
      {"corrupt_checksum", 1, false, ""},
      {"corrupt_checksum", 2, false, ""},
      {"truncate", 1, false, ""},
      {"truncate", 2, false, ""},
      // Beyond the two repeats, the exchange fails with the last failure's text.
      {"nak", 3, false, "ERROR NAK Received from printer"},
      {"drop", 3, false, "ERROR Reading :Timeout"},
      {"corrupt_checksum", 3, false, "ERROR Decode : PRINTER BCC is wrong" + hint},
      {"truncate", 3, false, "ERROR Decode : Not enough data to read STATUS" + hint},
      // The port search sends once.
      {"nak", 1, true, "ERROR NAK Received from printer"},
      {"corrupt_checksum", 1, true, "ERROR Decode : PRINTER BCC is wrong" + hint},
  };
  std::string error;
  // The receipt these texts go into is opened with 38 and closed with 39.
  std::vector<std::string> texts;  // printed once each when the receipt closes
  ASSERT_TRUE(ProcessLine(&port_, "38", &status_, error)) << error;
  for (const auto& c : cases) {
    // Each case's text is unique, probe cases included, so the log filter below finds only that
    // case's exchanges.
    const std::string text = "[" + std::string(c.kind) + " " + std::to_string(c.count) + (c.probe ? " probe]" : "]");
    SCOPED_TRACE(text);
    const std::string line = "42," + text;
    const int sequence = CurrentSequence();
    // Probe mode is switched off again straight after the call, so the resend after a failure uses
    // the full repeats.
    port_.SetProbeMode(c.probe);
    Fault({{"kind", c.kind}, {"count", c.count}});
    const bool ok = ProcessLine(&port_, line, &status_, error);
    port_.SetProbeMode(false);
    EXPECT_EQ(ok, c.error.empty()) << error;
    // After count spoilt answers, the next send succeeds, so count plus one sends.
    size_t sent = static_cast<size_t>(c.count) + 1;
    if (!ok) {
      EXPECT_EQ(error, c.error);
      // A failed exchange keeps its sequence number, so the line sent again
      // is the same request: the device answers it without printing twice.
      EXPECT_EQ(CurrentSequence(), sequence);
      ASSERT_TRUE(ProcessLine(&port_, line, &status_, error)) << error;
      // Failed: 1 send in probe mode or 3 otherwise, plus the resend that succeeds.
      sent = (c.probe ? 1 : 3) + 1;
    }
    // The sequence moves on only once an exchange succeeds.
    EXPECT_NE(CurrentSequence(), sequence);
    std::vector<Exchange> exchanges;
    for (const auto& e : Log(42)) {
      if (e.data == text) exchanges.push_back(e);
    }
    EXPECT_EQ(exchanges.size(), sent);
    // Every send of this text, the resend after a failure included, carries the same sequence
    // number.
    for (const auto& e : exchanges) EXPECT_EQ(e.seq, sequence);
    texts.push_back(text);
  }
  ASSERT_TRUE(ProcessLine(&port_, "39", &status_, error)) << error;
  // The device ran each text once, however many times it was sent.
  for (const auto& text : texts) EXPECT_EQ(LinesContaining(text), 1u) << text;
}

}  // namespace
}  // namespace tarvo
