// Receipts cut off mid-print, settled by the scan loop against the device
// simulator (tarvo-devsim) on a pseudo-terminal: each case leaves the device
// and the work file the way a crash at one point of the run leaves them (the
// run is the program's own, stopped there), then starts the loop and reads
// the outcome from the simulator's paper roll and the folders.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "common/text.h"
#include "config/settings.h"
#include "device/catalogue.h"
#include "device/device_status.h"
#include "device/serial_port.h"
#include "device/testing/devsim_process.h"
#include "receipt/article_store.h"
#include "receipt/receipt_file.h"
#include "receipt/receipt_record.h"
#include "receipt/receipt_run.h"
#include "receipt/receipt_settlement.h"
#include "receipt/scan_folder.h"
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

// The receipt of a case: a text line naming it, one sale, paid in cash.
std::vector<std::string> Receipt(const std::string& marker) {
  return {"P,1,______,_,__;" + marker + ";;;;;", SaleLine("Paine", "2.50"), PaymentLine("0", "2.50")};
}

struct Printed {
  int valid = 0;      // fiscal receipts printed and closed with the marker
  int cancelled = 0;  // the same, cancelled
  int slip = 0;       // the slip of the last valid one
  int fiscal = 0;     // its fiscal receipt number
};

class ScanLoopSettleTest : public ::testing::Test {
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
    ASSERT_TRUE(EnsureScanSubfolders(ScanFolderLayout{scan_.path()}, error)) << error;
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

  void StartLoop() {
    size_t before = 0;
    for (const auto& e : host_.Reports("initialised")) before += e.kind == 1;
    loop_ = std::make_unique<Thread_scanare>(host_, testing::QuickScanOptions());
    loop_->Start();
    ASSERT_TRUE(host_.WaitFor([&](const std::vector<ScanReport>& events) {
      size_t started = 0;
      for (const auto& e : events) started += e.what == "initialised" && e.kind == 1;
      return started > before;
    })) << "the loop did not get through its start-up";
  }

  // The program's own receipt run, on its own connection while no loop
  // runs, over the first `sent` lines of the receipt (closed when `close`);
  // BonWORK/name is then left as a crash at that point leaves it: the whole
  // receipt followed by the record so far.
  void CrashAfter(const std::string& name, const std::vector<std::string>& receipt, size_t sent, bool close) {
    const std::filesystem::path work = scan_.path() / "BonWORK" / name;
    scan_.Write("BonWORK/" + name, ReceiptText({receipt.begin(), receipt.begin() + static_cast<long>(sent)}));
    WithRun([&](ReceiptRun& run) {
      std::string error;
      ASSERT_TRUE(run.ProcessCurrentFile(work.string(), error)) << error;
      if (close) {
        ASSERT_TRUE(run.CloseReceipt(error)) << error;
      }
    });
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(LoadReceiptLines(work.string(), lines, error)) << error;
    std::string record;
    for (const auto& line : lines) {
      if (IsRecordLine(line)) record += line + "\r\n";
    }
    scan_.Write("BonWORK/" + name, ReceiptText(receipt) + record);
  }

  // A crash after the run wrote its begin line and before the first line
  // went out: the record holds the device's figures of that moment.
  void CrashAtBegin(const std::string& name, const std::vector<std::string>& receipt) {
    std::string record;
    WithRun([&](ReceiptRun& run) {
      std::string error;
      std::optional<ComandaDatecs> day_info;
      ASSERT_TRUE(run.ExecuteReceiptLine("110,A", day_info, error)) << error;
      DeviceFacts day;
      ASSERT_TRUE(ReadDayFigures(*day_info, day));
      ReceiptRecord begun;
      begun.phase = RecordPhase::kBegin;
      begun.serial = serial_;
      begun.slip_before = day.last_slip;
      begun.z_number = day.z_number;
      begun.day_payments = day.day_payments;
      begun.total = Amount::FromTenThousandths(25000);
      begun.single_receipt = true;
      record = RecordLine(begun) + "\r\n";
    });
    scan_.Write("BonWORK/" + name, ReceiptText(receipt) + record);
  }

  void WithRun(const std::function<void(ReceiptRun&)>& steps) {
    Tserial port;
    ASSERT_EQ(port.Open(sim_->Link(), 115200), OpenResult::kOpened);
    FiscalPrinterStatus status;
    ReceiptContext context;
    context.port = &port;
    context.status = &status;
    context.host = &host_;
    ReceiptRun run(context);
    std::string error;
    ASSERT_TRUE(ReadVatRates(&port, error)) << error;
    run.SetErrorHandlingMode(true);
    std::optional<ComandaDatecs> diagnostic;
    ASSERT_TRUE(run.ExecuteReceiptLine("90,0", diagnostic, error)) << error;
    serial_ = diagnostic->OutputValue("SerialNumber");
    run.SetErrorHandlingMode(false);
    run.KeepRecord(serial_);
    steps(run);
    port.Close();
  }

  void AppendPhase(const std::string& name, RecordPhase phase) {
    ReceiptRecord record;
    record.phase = phase;
    std::string error;
    ASSERT_TRUE(AppendRecord(scan_.path() / "BonWORK" / name, record, error)) << error;
  }

  Printed PrintedWith(const std::string& marker) {
    Printed printed;
    const std::regex number("BON FISCAL NR\\. (\\d+)");
    for (const auto& document : sim_->Documents()) {
      if (document["kind"] != "fiscal") continue;
      std::string text;
      for (const auto& line : document["lines"]) text += line.get<std::string>() + "\n";
      if (!Contains(text, marker)) continue;
      if (Contains(text, "BON FISCAL ANULAT")) {
        ++printed.cancelled;
        continue;
      }
      ++printed.valid;
      printed.slip = document["slip"].get<int>();
      std::smatch match;
      if (std::regex_search(text, match, number)) printed.fiscal = std::stoi(match[1]);
    }
    return printed;
  }

  // The folder the file ended in, once BonWORK is empty.
  std::string Outcome(const std::string& name) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      if (std::filesystem::is_empty(scan_.path() / "BonWORK")) {
        if (scan_.Exists("BonOK/" + name)) return "BonOK";
        if (scan_.Exists("BonERR/" + name)) return "BonERR";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "BonWORK";
  }

  std::string Answer(const std::string& name, const std::string& key) {
    for (const auto& line : Split(ReplaceAll(scan_.Read("BonANSWER/" + name), "\r\n", "\n"), '\n')) {
      if (StartsWith(line, key + "=")) return line.substr(key.size() + 1);
    }
    return "";
  }

  bool Journal(const std::string& part) {
    for (const auto& e : host_.Reports("status")) {
      if (Contains(e.text, part)) return true;
    }
    return false;
  }

  testing::SettingsHome home_;
  TempDir scan_;
  std::unique_ptr<testing::DevSimProcess> sim_;
  testing::RecordingScanHost host_;
  std::unique_ptr<Thread_scanare> loop_;
  std::string serial_;
};

// Every point a crash can cut a receipt at, and the device states it can
// leave; the receipt ends printed once, in BonOK with the roll's numbers,
// except where the device's answers cannot tell.
TEST_F(ScanLoopSettleTest, AReceiptCutOffByACrashIsSettledWithTheDeviceAtStart) {
  struct Case {
    const char* name;
    std::function<void(const std::string& name, const std::vector<std::string>& receipt)> crash;
    const char* folder;
    int cancelled;
    const char* journal;
  };
  const Case cases[] = {
      {"taken.bon",
       [&](const std::string& name, const std::vector<std::string>& receipt) {
         scan_.Write("BonWORK/" + name, ReceiptText(receipt) + "#TarvoRecord phase=claimed\r\n");
       },
       "BonOK", 0, "nimic din bon nu a ajuns la casa; se tipareste din nou"},
      {"begun.bon", [&](auto& name, auto& receipt) { CrashAtBegin(name, receipt); }, "BonOK", 0,
       "casa nu a inceput bonul; se tipareste din nou"},
      {"opened.bon", [&](auto& name, auto& receipt) { CrashAfter(name, receipt, 2, false); }, "BonOK", 1,
       "bonul deschis pe casa a fost anulat; se tipareste din nou"},
      {"paying.bon", [&](auto& name, auto& receipt) { CrashAfter(name, receipt, 3, false); }, "BonOK", 1,
       "bonul deschis pe casa a fost anulat; se tipareste din nou"},
      {"closing.bon",
       [&](auto& name, auto& receipt) {
         CrashAfter(name, receipt, 3, false);
         AppendPhase(name, RecordPhase::kClosing);
       },
       "BonOK", 0, "bonul deschis pe casa a fost inchis; inchis pe casa, trecut in BonOK"},
      {"closed.bon",
       [&](auto& name, auto& receipt) {
         CrashAfter(name, receipt, 3, true);
         // The close's answer never heard: the record ends at "closing".
         std::string text = scan_.Read("BonWORK/" + name);
         scan_.Write("BonWORK/" + name, text.substr(0, text.find("#TarvoRecord phase=closed")));
       },
       "BonOK", 0, "bonul fusese inchis de casa; trecut in BonOK cu raspunsul casei"},
      {"powercut.bon",
       [&](auto& name, auto& receipt) {
         CrashAfter(name, receipt, 2, false);
         sim_->Control({{"op", "fault"}, {"kind", "power_cycle"}, {"ms", 100}});
         std::this_thread::sleep_for(std::chrono::milliseconds(400));
       },
       "BonOK", 1, "bonul a fost anulat de casa; se tipareste din nou"},
      {"replaced.bon",
       [&](auto& name, auto& receipt) {
         CrashAfter(name, receipt, 3, true);
         scan_.Write("BonWORK/" + name, ReplaceAll(scan_.Read("BonWORK/" + name), "serial=" + serial_, "serial=DY000001"));
       },
       "BonERR", 0, "casa are alta serie"},
      {"twice.bon",
       [&](auto& name, auto& receipt) {
         CrashAfter(name, receipt, 3, true);
         // Another receipt printed before the driver came back.
         CrashAfter("other.bon", Receipt("SETTLE other"), 3, true);
         std::filesystem::remove(scan_.path() / "BonWORK" / "other.bon");
       },
       "BonERR", 0, "casa a emis 2 documente"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string marker = std::string("SETTLE ") + c.name;
    const std::vector<std::string> receipt = Receipt(marker);
    c.crash(c.name, receipt);
    StartLoop();
    ASSERT_EQ(Outcome(c.name), c.folder);
    loop_.reset();
    const Printed printed = PrintedWith(marker);
    EXPECT_EQ(printed.valid, 1);
    EXPECT_EQ(printed.cancelled, c.cancelled);
    EXPECT_TRUE(Journal(std::string("Bonul intrerupt ") + c.name + ": ") && Journal(c.journal)) << c.journal;
    // The file reads as it came, whichever folder it is in (one printed
    // again lost its comments and its last line end, as any file does).
    std::string text = scan_.Read(std::string(c.folder) + "/" + c.name);
    EXPECT_TRUE(StartsWith(text, TrimRight(ReceiptText(receipt)))) << text;
    EXPECT_FALSE(Contains(text, kRecordMarker)) << text;
    if (std::string(c.folder) == "BonOK") {
      EXPECT_EQ(Answer(c.name, "SlipNumber"), std::to_string(printed.slip));
      EXPECT_EQ(Answer(c.name, "nFNum"), std::to_string(printed.fiscal));
    } else {
      EXPECT_TRUE(EndsWith(text, kInterruptedComment)) << text;
    }
  }
  EXPECT_FALSE(sim_->Control({{"op", "status"}})["fiscal_receipt_open"].get<bool>());
}

// The same while the loop runs: the device loses its power or its link in
// the middle of a receipt, and the receipt still ends printed once.
TEST_F(ScanLoopSettleTest, AReceiptCutOffByTheDeviceIsSettledBeforeTheNextFile) {
  for (const char* fault : {"power_cycle", "disconnect"}) {
    SCOPED_TRACE(fault);
    const std::string name = std::string(fault) + ".bon";
    const std::string marker = std::string("SETTLE ") + fault;
    std::atomic<bool> struck{false};
    host_.Watch([&](const ScanReport& r) {
      const bool receipt_open = r.what == "device" && r.text.size() == 6 && (r.text[2] & 0x08) != 0;
      if (receipt_open && !struck.exchange(true)) {
        sim_->Control({{"op", "fault"}, {"kind", fault}, {"ms", 300}});
      }
    });
    StartLoop();
    scan_.Write("." + name, ReceiptText(Receipt(marker)));
    std::filesystem::rename(scan_.path() / ("." + name), scan_.path() / name);
    ASSERT_EQ(Outcome(name), "BonOK");
    host_.Watch(nullptr);
    loop_.reset();
    EXPECT_TRUE(struck.load());
    const Printed printed = PrintedWith(marker);
    EXPECT_EQ(printed.valid, 1);
    EXPECT_LE(printed.cancelled, 1);
    EXPECT_TRUE(Journal("Bonul " + name + " a fost intrerupt: "));
    EXPECT_EQ(Answer(name, "SlipNumber"), std::to_string(printed.slip));
  }
}

// A cut-off receipt the device cannot be asked about yet (out of paper)
// holds back every other file: nothing prints before it is settled.
TEST_F(ScanLoopSettleTest, NothingElsePrintsUntilTheCutOffReceiptIsSettled) {
  CrashAtBegin("held.bon", Receipt("SETTLE held"));
  sim_->Control({{"op", "fault"}, {"kind", "paper_out"}});
  loop_ = std::make_unique<Thread_scanare>(host_, testing::QuickScanOptions());
  loop_->Start();
  ASSERT_TRUE(host_.WaitFor([&](const std::vector<ScanReport>& events) {
    for (const auto& e : events) {
      if (StartsWith(e.text, "Bonul intrerupt held.bon nu poate fi verificat pe casa: ErrorCode:EndOfPaper")) return true;
    }
    return false;
  }));
  scan_.Write("next.bon", ReceiptText(Receipt("SETTLE next")));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(scan_.Exists("next.bon"));
  EXPECT_TRUE(scan_.Exists("BonWORK/held.bon"));
  sim_->Control({{"op", "fault"}, {"kind", "paper_back"}});
  ASSERT_TRUE(host_.WaitInitialised());
  ASSERT_EQ(Outcome("next.bon"), "BonOK");
  EXPECT_EQ(Outcome("held.bon"), "BonOK");
  loop_.reset();
  const Printed held = PrintedWith("SETTLE held");
  const Printed next = PrintedWith("SETTLE next");
  EXPECT_EQ(held.valid, 1);
  EXPECT_EQ(next.valid, 1);
  EXPECT_LT(held.slip, next.slip);
  size_t said = 0;
  for (const auto& e : host_.Reports("status")) said += Contains(e.text, "nu poate fi verificat pe casa");
  EXPECT_EQ(said, 1u);
}

}  // namespace
}  // namespace tarvo
