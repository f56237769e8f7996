// The receipt run's policy for lines the device refuses, seen from the scan
// folders: a receipt file goes through the scan loop to the device simulator
// (tarvo-devsim) on a pseudo-terminal while the simulator's faults strike in
// the middle of the receipt. The notification pause is the program's own,
// since the retry policy counts on it.
#include "receipt/receipt_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "common/text.h"
#include "config/settings.h"
#include "device/device_status.h"
#include "device/serial_port.h"
#include "device/testing/devsim_process.h"
#include "receipt/article_store.h"
#include "receipt/scan_loop.h"
#include "receipt/testing/recording_scan_host.h"
#include "receipt/testing/scan_test_support.h"
#include "receipt/vat_rates.h"

namespace tarvo {
namespace {

using testing::PaymentLine;
using testing::ReceiptText;
using testing::SaleLine;
using testing::ScanReport;

constexpr auto kPatience = std::chrono::seconds(120);

class ReceiptRunSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::string(testing::kDevsimPath), "") << "built without the simulator";
    std::string error;
    ASSERT_TRUE(testing::InitDriverState(home_, error)) << error;
    sim_ = std::make_unique<testing::DevSimProcess>(testing::kDevsimPath);
    ASSERT_TRUE(sim_->Started());
    Settings::Find("SerialComPort")->SetValue(sim_->Link());
    Settings::Find("SerialComSpeed")->SetValue("115200");
    Settings::Find("ScanFolder")->SetValue(scan_.path().string());
    Thread_scanare::Options options = testing::QuickScanOptions();
    options.notification_pause_ms = Thread_scanare::Options{}.notification_pause_ms;
    loop_ = std::make_unique<Thread_scanare>(host_, options);
    loop_->Start();
    ASSERT_TRUE(host_.WaitInitialised()) << "the loop did not get through its start-up";
  }

  void TearDown() override {
    host_.Watch(nullptr);
    loop_.reset();
    if (HasFailure()) {
      for (const auto& e : host_.Reports()) std::cerr << "  " << e << "\n";
    }
    sim_.reset();
    TheArticleStore().Clear();
    TheVatRates().ResetForTest();
    home_.ReleaseSettings();
  }

  // Takes the device out of PC mode as soon as the receipt is open on it, so
  // the receipt's next line is refused. Without ms it stays out until the
  // test puts it back.
  void PcModeOffOnceTheReceiptOpens(int ms = 0) {
    host_.Watch([this, ms](const ScanReport& r) {
      const bool receipt_open = r.what == "device" && r.text.size() == 6 && (r.text[2] & 0x08) != 0;
      if (!receipt_open || pc_mode_off_.exchange(true)) return;
      nlohmann::json fault = {{"op", "fault"}, {"kind", "pc_mode_off"}};
      if (ms > 0) fault["ms"] = ms;
      sim_->Control(fault);
    });
  }

  void Drop(const std::string& name, const std::string& contents) {
    scan_.Write("." + name + ".part", contents);
    std::filesystem::rename(scan_.path() / ("." + name + ".part"), scan_.path() / name);
  }

  template <typename Condition>
  bool WaitUntil(Condition condition) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  bool WaitForFile(const std::string& relative) {
    return WaitUntil([&] { return scan_.Exists(relative); });
  }

  std::vector<nlohmann::json> FiscalDocuments() {
    std::vector<nlohmann::json> fiscal;
    for (const auto& document : sim_->Documents()) {
      if (document["kind"] == "fiscal") fiscal.push_back(document);
    }
    return fiscal;
  }
  static size_t LinesContaining(const nlohmann::json& document, const std::string& text) {
    size_t count = 0;
    for (const auto& line : document["lines"]) count += Contains(line.get<std::string>(), text);
    return count;
  }
  bool Notified(const std::string& prefix) {
    for (const auto& r : host_.Reports("notify")) {
      if (StartsWith(r.text, prefix)) return true;
    }
    return false;
  }

  testing::SettingsHome home_;
  TempDir scan_;
  std::unique_ptr<testing::DevSimProcess> sim_;
  testing::RecordingScanHost host_;
  std::unique_ptr<Thread_scanare> loop_;
  std::atomic<bool> pc_mode_off_{false};
};

TEST_F(ReceiptRunSimTest, PcModeOffForAMomentIsWaitedOutAndTheReceiptPrintsOnce) {
  PcModeOffOnceTheReceiptOpens(1500);
  Drop("x.bon", ReceiptText({SaleLine("Paine", "2.50"), SaleLine("Apa", "3"), PaymentLine("0", "10")}));
  ASSERT_TRUE(WaitForFile("BonOK/x.bon"));
  ASSERT_TRUE(pc_mode_off_.load());
  EXPECT_TRUE(Notified("ErrorCode:PrintingIsNotAllowed\n#"));

  std::vector<nlohmann::json> fiscal = FiscalDocuments();
  ASSERT_EQ(fiscal.size(), 1u);
  EXPECT_EQ(LinesContaining(fiscal[0], "PAINE"), 1u);
  EXPECT_EQ(LinesContaining(fiscal[0], "APA"), 1u);
  EXPECT_EQ(LinesContaining(fiscal[0], "ANULAT"), 0u);
  const std::string answer = scan_.Read("BonANSWER/x.bon");
  EXPECT_TRUE(Contains(answer, "SlipNumber=" + std::to_string(fiscal[0]["slip"].get<int>()) + "\r\n")) << answer;
  EXPECT_TRUE(Contains(answer, "nFNum=1\r\n")) << answer;
}

TEST_F(ReceiptRunSimTest, PcModeOffLongerThanTheRetryAllowsFailsTheReceiptAndCancelsIt) {
  PcModeOffOnceTheReceiptOpens();
  Drop("x.bon", ReceiptText({SaleLine("Paine", "2.50"), SaleLine("Apa", "3"), PaymentLine("0", "10")}));
  ASSERT_TRUE(WaitUntil([&] { return scan_.Exists("BonERR/x.bon") || scan_.Exists("BonOK/x.bon"); }));
  ASSERT_TRUE(scan_.Exists("BonERR/x.bon"));
  const std::string failed = scan_.Read("BonERR/x.bon");
  EXPECT_TRUE(Contains(failed, "#ErrorCode:PrintingIsNotAllowed")) << failed;
  EXPECT_FALSE(scan_.Exists("BonOK/x.bon"));
  EXPECT_FALSE(scan_.Exists("BonANSWER/x.bon"));

  // Back in PC mode, the receipt left open on the device is cancelled.
  ASSERT_TRUE(sim_->Control({{"op", "fault"}, {"kind", "pc_mode_on"}})["ok"].get<bool>());
  ASSERT_TRUE(WaitUntil([&] { return !sim_->Control({{"op", "status"}})["fiscal_receipt_open"].get<bool>(); }));
  std::vector<nlohmann::json> fiscal = FiscalDocuments();
  ASSERT_EQ(fiscal.size(), 1u);
  EXPECT_EQ(LinesContaining(fiscal[0], "BON FISCAL ANULAT"), 1u);
  EXPECT_EQ(LinesContaining(fiscal[0], "APA"), 0u);
}

// What a failed line leads to follows from what went wrong, not from its
// words: a line that does not build is refused at once even when its text
// holds "Timeout", while the device falling silent is a time-out.
class ReceiptRunFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::string(testing::kDevsimPath), "") << "built without the simulator";
    std::string error;
    ASSERT_TRUE(testing::InitDriverState(home_, error)) << error;
    sim_ = std::make_unique<testing::DevSimProcess>(testing::kDevsimPath);
    ASSERT_TRUE(sim_->Started());
    ASSERT_EQ(port_.Open(sim_->Link(), 115200), OpenResult::kOpened);
    // Were the failure taken for a time-out, the retries end at its first notification.
    host_.Watch([this](const ScanReport& r) {
      if (r.what == "notify") stopping_ = true;
    });
    ReceiptContext context;
    context.port = &port_;
    context.status = &status_;
    context.host = &host_;
    context.stopping = &stopping_;
    run_ = std::make_unique<ReceiptRun>(context);
    ASSERT_TRUE(run_->ExecuteReceiptLine("90,0", error)) << error;
  }
  void TearDown() override {
    host_.Watch(nullptr);
    port_.Close();
    sim_.reset();
    home_.ReleaseSettings();
  }

  testing::SettingsHome home_;
  std::unique_ptr<testing::DevSimProcess> sim_;
  Tserial port_;
  FiscalPrinterStatus status_;
  testing::RecordingScanHost host_;
  std::atomic<bool> stopping_{false};
  std::unique_ptr<ReceiptRun> run_;
};

TEST_F(ReceiptRunFailureTest, ALineThatDoesNotBuildIsNoTimeOutWhateverItSays) {
  std::string error;
  EXPECT_FALSE(run_->ExecuteReceiptLine("999,Timeout", error));
  EXPECT_TRUE(StartsWith(error, "ProcessLine| 999,Timeout Error:")) << error;
  EXPECT_EQ(run_->Failure(), StatusCode::kInvalid);
  EXPECT_TRUE(host_.Reports("notify").empty()) << "taken for a time-out: the operator was told the device is silent";
}

// Each way the line fails without an answer keeps its code up to the run,
// which the scan loop reads to tell an interrupted receipt from a refused one.
TEST_F(ReceiptRunFailureTest, EachLinkFailureReachesTheRunWithItsCode) {
  struct Case {
    const char* fault;
    const char* error_start;
    StatusCode code;
  };
  const Case cases[] = {
      {"drop", "ERROR Reading :Timeout", StatusCode::kTimeout},
      {"nak", "ERROR NAK Received from printer", StatusCode::kNak},
      {"corrupt_checksum", "ERROR Decode : PRINTER BCC is wrong", StatusCode::kGarbledAnswer},
  };
  run_->SetErrorHandlingMode(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // Three in a row: the first answer and both repeats.
    ASSERT_TRUE(sim_->Control({{"op", "fault"}, {"kind", c.fault}, {"count", 3}})["ok"].get<bool>());
    std::string error;
    EXPECT_FALSE(run_->ExecuteReceiptLine("90,0", error));
    EXPECT_TRUE(StartsWith(error, c.error_start)) << error;
    EXPECT_EQ(run_->Failure(), c.code);
    EXPECT_TRUE(IsLinkFailure(run_->Failure()));
    ASSERT_TRUE(run_->ExecuteReceiptLine("90,0", error)) << error;
    EXPECT_EQ(run_->Failure(), StatusCode::kOk);
  }
}

// A sale of an article the store does not know programs it on the device
// first; the device falling silent then is a time-out like any other, both
// while the file is checked before printing and while the line is executed.
class ReceiptRunArticleFailureTest : public ReceiptRunFailureTest {
 protected:
  void SetUp() override {
    ReceiptRunFailureTest::SetUp();
    TheVatRates().SetForTest({"19.00", "9.00", "5.00", "100.02"});
    ArticleStore& store = TheArticleStore();
    store.Clear();
    store.SetUnits({{1, "BUC", 3}});
    store.SetDepartments({{1, "Dept.1", "A", 1}});
  }
  void TearDown() override {
    TheArticleStore().Clear();
    TheVatRates().ResetForTest();
    ReceiptRunFailureTest::TearDown();
  }
  void DropTheNextAnswers() {
    // Three in a row: the first answer and both repeats.
    ASSERT_TRUE(sim_->Control({{"op", "fault"}, {"kind", "drop"}, {"count", 3}})["ok"].get<bool>());
  }
  TempDir folder_;
};

TEST_F(ReceiptRunArticleFailureTest, ASilentDeviceWhileTheFileIsCheckedEndsTheRunAsATimeOut) {
  folder_.Write("bon.txt", ReceiptText({SaleLine("CEAI VERDE", "7.50"), PaymentLine("1", "7.50")}));
  DropTheNextAnswers();
  std::string error;
  EXPECT_FALSE(run_->ProcessCurrentFile((folder_.path() / "bon.txt").string(), error));
  EXPECT_EQ(run_->Failure(), StatusCode::kTimeout) << error;
  for (const auto& document : sim_->Documents()) EXPECT_NE(document["kind"], "fiscal") << "a receipt was printed";
}

TEST_F(ReceiptRunArticleFailureTest, ASilentDeviceWhileTheLineIsExecutedIsRetriedAfterTellingTheOperator) {
  DropTheNextAnswers();
  std::string error;
  // The retry ends at the notification (the fixture stops the run there).
  EXPECT_FALSE(run_->ExecuteReceiptLine(SaleLine("CEAI NEGRU", "6.00"), error));
  EXPECT_TRUE(StartsWith(error, "ProcessLine| ")) << error;
  EXPECT_EQ(run_->Failure(), StatusCode::kTimeout) << error;
  const auto notes = host_.Reports("notify");
  ASSERT_FALSE(notes.empty()) << "the operator was not told the device is silent";
  EXPECT_TRUE(StartsWith(notes.front().text, "Eroare comunicare cu imprimanta fiscala")) << notes.front().text;
}

}  // namespace
}  // namespace tarvo
