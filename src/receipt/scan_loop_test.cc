// The scan loop against the device simulator (tarvo-devsim) on a
// pseudo-terminal, with real scan folders and a host that records what the
// loop reports. Timings are shortened; where a test shows that something
// happens "at once" (a stop, a new file), the loop's own pause is an hour
// long, so a missed wake-up shows as a test that does not finish.
#include "receipt/scan_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "common/testing/shared_group.h"
#include "common/text.h"
#include "config/settings.h"
#include "device/catalogue.h"
#include "device/command_thread.h"
#include "device/device_lock.h"
#include "device/device_status.h"
#include "device/serial_port.h"
#include "device/testing/devsim_process.h"
#include "device/testing/pty_responder.h"
#include "receipt/article_store.h"
#include "receipt/fprint.h"
#include "receipt/receipt_file.h"
#include "receipt/testing/recording_scan_host.h"
#include "receipt/testing/scan_test_support.h"
#include "receipt/vat_rates.h"

namespace tarvo {
namespace {

using testing::kDevsimPath;
using testing::ScanReport;

constexpr int kHourMs = 3600 * 1000;
// How long a test waits for the loop to get somewhere before it fails.
constexpr auto kPatience = std::chrono::seconds(120);

std::string Sale(const std::string& name, const std::string& price, const std::string& quantity = "1") {
  return "S,1,______,_,__;" + name + ";" + price + ";" + quantity + ";1;0;1;0;0;BUC";
}
std::string Pay(const std::string& method, const std::string& amount) {
  return "T,1,______,_,__;" + method + ";" + amount + ";;;;";
}
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

class ScanLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::string(kDevsimPath), "") << "built without the simulator";
    std::string error;
    ASSERT_TRUE(testing::InitDriverState(home_, error)) << error;
    sim_ = std::make_unique<testing::DevSimProcess>(kDevsimPath);
    ASSERT_TRUE(sim_->Started());
    Settings::Find("SerialComPort")->SetValue(sim_->Link());
    Settings::Find("SerialComSpeed")->SetValue("115200");
    Settings::Find("ScanFolder")->SetValue(scan_.path().string());
  }

  void TearDown() override {
    loop_.reset();
    if (HasFailure()) {
      for (const auto& e : host_.Reports()) std::cerr << "  " << e << "\n";
    }
    sim_.reset();
    TheArticleStore().Clear();
    TheVatRates().ResetForTest();
    home_.ReleaseSettings();
  }

  void StartLoop(Thread_scanare::Options options = testing::QuickScanOptions()) {
    size_t started_before = 0;
    for (const auto& e : host_.Reports("initialised")) started_before += e.kind == 1;
    loop_ = std::make_unique<Thread_scanare>(host_, options);
    loop_->Start();
    ASSERT_TRUE(host_.WaitFor([&](const std::vector<ScanReport>& events) {
      size_t started = 0;
      for (const auto& e : events) started += e.what == "initialised" && e.kind == 1;
      return started > started_before;
    })) << "the loop did not get through its start-up";
  }

  // As a point-of-sale program should: written under a hidden name, then
  // renamed into place.
  void Drop(const std::string& name, const std::string& contents) {
    scan_.Write("." + name + ".part", contents);
    std::filesystem::rename(scan_.path() / ("." + name + ".part"), scan_.path() / name);
  }

  bool WaitForFile(const std::string& relative) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!scan_.Exists(relative)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::vector<nlohmann::json> FiscalDocuments() {
    std::vector<nlohmann::json> fiscal;
    const nlohmann::json documents = sim_->Documents();
    for (const auto& document : documents) {
      if (document["kind"] == "fiscal") fiscal.push_back(document);
    }
    return fiscal;
  }

  size_t ExchangesOf(int cmd) {
    size_t count = 0;
    const nlohmann::json log = sim_->Control({{"op", "log"}});
    for (const auto& e : log["exchanges"]) count += e["cmd"].get<int>() == cmd;
    return count;
  }

  // A file leaving BonWORK appears in its folder first (whole, without its
  // record) and leaves BonWORK right after.
  bool WorkFolderEmpty() {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!std::filesystem::is_empty(scan_.path() / "BonWORK")) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  testing::SettingsHome home_;
  TempDir scan_;
  std::unique_ptr<testing::DevSimProcess> sim_;
  testing::RecordingScanHost host_;
  std::unique_ptr<Thread_scanare> loop_;
};

std::vector<std::string> FileLines(const std::string& text) {
  return Split(ReplaceAll(text, "\r\n", "\n"), '\n');
}

std::vector<ScanReport> StatusesStarting(testing::RecordingScanHost& host, const std::string& prefix) {
  std::vector<ScanReport> found;
  for (const auto& e : host.Reports("status")) {
    if (StartsWith(e.text, prefix)) found.push_back(e);
  }
  return found;
}

TEST_F(ScanLoopTest, PrintedFileGoesToBonOkWithItsAnswerAndOutFile) {
  scan_.Write("SellText.ini", "");
  home_.Write("debug", "");
  // The point of sale reads what the driver writes through the scan
  // folder's group; the modes seen are the driver's, not the umask's.
  testing::NoUmask no_umask;
  if (std::optional<gid_t> other = testing::GivableOtherGroup()) {
    ASSERT_EQ(::chown(scan_.path().c_str(), static_cast<uid_t>(-1), *other), 0);
  }
  const gid_t group = testing::AccessOf(scan_.path()).group;
  StartLoop();
  EXPECT_TRUE(host_.Has("status", "Initializare cu succes, scanare pornita", 4));
  EXPECT_EQ(host_.Reports("identify").size(), 1u);

  Drop("x.bon", Lines({Sale("Paine", "2.50", "2"), Pay("0", "10")}));
  ASSERT_TRUE(WaitForFile("BonOK/x.bon"));
  EXPECT_FALSE(scan_.Exists("x.bon"));
  EXPECT_TRUE(WorkFolderEmpty());

  std::vector<nlohmann::json> fiscal = FiscalDocuments();
  ASSERT_EQ(fiscal.size(), 1u);
  const int slip = fiscal[0]["slip"].get<int>();
  std::vector<std::string> answer = FileLines(scan_.Read("BonANSWER/x.bon"));
  ASSERT_GE(answer.size(), 6u);
  EXPECT_EQ(answer[0], "[Answer]");
  EXPECT_EQ(answer[1], "CommandName=close_fiscal_receipt");
  // After the one Z of the device's first-use preparation, this is the day's
  // first receipt, and the next Z is the second.
  std::vector<std::string> tail(answer.end() - 5, answer.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"SlipNumber=" + std::to_string(slip), "nFNum=1", "DeviceSerial=DY448120",
                                            "nZrep=2", ""}));

  EXPECT_EQ(scan_.Read("x.out"), Lines({"S,1,001111,1,Ok;Paine;2.50;2;1;0;1;0;0;BUC", "T,1,001111,2,Ok;0;10;;;;"}));
  for (const char* folder : {"BonOK", "BonERR", "BonANSWER", "BonWORK"}) {
    EXPECT_EQ(testing::AccessOf(scan_.path() / folder), (testing::Access{0750, group})) << folder;
  }
  for (const char* file : {"BonOK/x.bon", "BonANSWER/x.bon", "x.out"}) {
    EXPECT_EQ(testing::AccessOf(scan_.path() / file), (testing::Access{0640, group})) << file;
  }
  EXPECT_TRUE(host_.Has("status", "Trimitere Fisier: x.bon", 2));
  EXPECT_TRUE(host_.Has("status", "Trimis cu success", 4));
  EXPECT_EQ(host_.Count("drawer"), 1u);
  std::string activity = home_.Read("activity.log");
  for (const char* line : {"Start Serial Connection", "Start Get Receipt Ready", "Stop Get Receipt Ready"}) {
    EXPECT_NE(activity.find(line), std::string::npos) << line;
  }

  // The .out file stays where it is: no mask takes it.
  Drop("y.bon", Lines({Sale("Apa", "3"), Pay("0", "3")}));
  ASSERT_TRUE(WaitForFile("BonOK/y.bon"));
  EXPECT_EQ(FiscalDocuments().size(), 2u);
  EXPECT_TRUE(scan_.Exists("x.out"));
  EXPECT_TRUE(scan_.Exists("y.out"));
}

TEST_F(ScanLoopTest, AMaskSettingOfSeparatorsAloneFallsBackToTheDefaultAndSaysSo) {
  Settings::Find("ExtensiiBon")->SetValue(";;;");
  StartLoop();
  Drop("z.bon", Lines({Sale("Paine", "2.50", "1"), Pay("0", "2.50")}));
  ASSERT_TRUE(WaitForFile("BonOK/z.bon")) << "no file was taken";
  EXPECT_TRUE(host_.HasStatus("Setarea ExtensiiBon (;;;) nu contine nicio extensie; se folosesc *.bon;*.inp",
                              StatusKind::kError));
}

TEST_F(ScanLoopTest, FailingFileGoesToBonErrAndALaterGoodCopyReplacesIt) {
  StartLoop();
  Drop("x.bon", Lines({Sale("Paine", "20"), Pay("0", "30"), Pay("0", "20")}));
  ASSERT_TRUE(WaitForFile("BonERR/x.bon"));
  std::string failed = scan_.Read("BonERR/x.bon");
  EXPECT_TRUE(EndsWith(TrimRight(failed), "#Suma Produselor este: 20 dar suma de plata: 50")) << failed;
  EXPECT_FALSE(scan_.Exists("BonANSWER/x.bon"));
  EXPECT_TRUE(FiscalDocuments().empty());
  ASSERT_TRUE(host_.WaitFor([](const std::vector<ScanReport>& events) {
    for (const auto& e : events) {
      if (e.what == "notify" && e.title == "Bonul nu poate fi printat" &&
          StartsWith(e.text, "Bonul nu a fost printat #Linia 3 | ")) {
        return true;
      }
    }
    return false;
  }));

  // The operator corrects the payment and drops the failed file back in,
  // comment and all: the comment goes, the receipt prints, BonERR forgets it.
  Drop("x.bon", ReplaceAll(failed, Pay("0", "30") + "\r\n", ""));
  ASSERT_TRUE(WaitForFile("BonOK/x.bon"));
  EXPECT_FALSE(scan_.Exists("BonERR/x.bon"));
  EXPECT_EQ(TrimRight(scan_.Read("BonOK/x.bon")), TrimRight(Lines({Sale("Paine", "20"), Pay("0", "20")})));
  EXPECT_EQ(FiscalDocuments().size(), 1u);
}

TEST_F(ScanLoopTest, BadFilesEndInBonErrWithAReadableReasonAndTheLoopGoesOn) {
  StartLoop();
  struct Bad {
    std::string name;
    std::string contents;
    std::string reason;  // a part of the comment appended to the file
  };
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 131 + 7) % 256);
  const std::string not_a_command = "Not a valid integer command code";
  const Bad bad[] = {
      {"a_garbage.bon", garbage, not_a_command},
      {"b_huge.bon", std::string(50 * 1024 * 1024, 'S'), "Error loading from file"},
      {"b_just_over.bon", std::string(kMaxReceiptFileBytes + 1, 'S'),
       "bytes is over the limit of 1048576 bytes"},
      {"c_long_name.bon", Lines({Sale(std::string(100 * 1024, 'A'), "1"), Pay("0", "1")}),
       "Casa de marcat a refuzat programarea articolului"},
      {"d_long_junk.bon", std::string(100 * 1024, 'x') + "\r\n", not_a_command},
      {"e_unknown.bon", Lines({"Q,1,______,_,__;what is this", Pay("0", "1")}), not_a_command},
      {"f_mismatch.bon", Lines({Sale("Paine", "20"), Pay("1", "25")}),
       "#Suma Produselor este: 20 dar suma de plata: 25"},
  };
  for (const auto& b : bad) Drop(b.name, b.contents);
  Drop("z_good.bon", Lines({Sale("Paine", "1"), Pay("0", "1")}));

  ASSERT_TRUE(WaitForFile("BonOK/z_good.bon"));
  for (const auto& b : bad) {
    ASSERT_TRUE(scan_.Exists("BonERR/" + b.name)) << b.name;
    std::string text = scan_.Read("BonERR/" + b.name);
    size_t comment = text.rfind("\n\n#");
    ASSERT_NE(comment, std::string::npos) << b.name;
    EXPECT_NE(text.find(b.reason, comment), std::string::npos) << b.name << ": " << text.substr(comment, 300);
  }
  EXPECT_EQ(FiscalDocuments().size(), 1u);
  EXPECT_TRUE(WorkFolderEmpty());
}

// A file that asks for nothing printed nothing: after a printed receipt, its
// answer must not repeat that receipt's numbers as if it were a second one.
TEST_F(ScanLoopTest, FileWithoutACommandGoesToBonErrWithoutAnAnswer) {
  const std::string reason = "Fisierul nu contine nicio comanda de tiparit";
  StartLoop();
  Drop("a_printed.bon", Lines({Sale("Paine", "1"), Pay("0", "1")}));
  ASSERT_TRUE(WaitForFile("BonOK/a_printed.bon"));
  const struct {
    std::string name;
    std::string contents;
  } empty[] = {
      {"b_empty.bon", ""},
      {"c_blank_lines.bon", "\r\n   \r\n\t\r\n"},
      {"d_marker_only.bon", "#WeHandleErrors\r\n"},
      {"e_marker_and_comments.bon", Lines({"#wehandleerrors", "", "#Linia 1 | an old failure", "  # a note"})},
      {"f_comments_only.bon", Lines({"# printed by hand", "#Linia 2 | T,1"})},
  };
  for (const auto& e : empty) Drop(e.name, e.contents);
  Drop("z_printed.bon", Lines({Sale("Apa", "2"), Pay("0", "2")}));
  ASSERT_TRUE(WaitForFile("BonOK/z_printed.bon"));

  for (const auto& e : empty) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(scan_.Exists("BonERR/" + e.name));
    EXPECT_TRUE(EndsWith(TrimRight(scan_.Read("BonERR/" + e.name)), "#" + reason)) << scan_.Read("BonERR/" + e.name);
    EXPECT_FALSE(scan_.Exists("BonOK/" + e.name));
    EXPECT_FALSE(scan_.Exists("BonANSWER/" + e.name));
    EXPECT_TRUE(host_.Has("notify", "Bonul nu a fost printat " + reason, 3));
  }
  EXPECT_TRUE(host_.HasStatus(reason, StatusKind::kError));
  EXPECT_EQ(FiscalDocuments().size(), 2u);
  EXPECT_TRUE(WorkFolderEmpty());
}

// A file in BonWORK without any record was left there by a driver from
// before the record: nothing says how far it got.
TEST_F(ScanLoopTest, FileCutOffMidPrintWithoutARecordIsReportedAndNeverPrintedAgain) {
  std::filesystem::create_directories(scan_.path() / "BonWORK");
  scan_.Write("BonWORK/cut.bon", Lines({Sale("Paine", "1"), Pay("0", "1")}));
  StartLoop();
  ASSERT_TRUE(scan_.Exists("BonERR/cut.bon"));
  EXPECT_TRUE(EndsWith(scan_.Read("BonERR/cut.bon"), kInterruptedComment));
  const std::string report =
      "Bonul cut.bon a fost intrerupt in timpul printarii. Verificati ultimul bon tiparit inainte de a-l trimite din "
      "nou.";
  EXPECT_TRUE(host_.Has("status", report, 5));
  EXPECT_TRUE(host_.Has("notify", report, 3));

  Drop("next.bon", Lines({Sale("Apa", "2"), Pay("0", "2")}));
  ASSERT_TRUE(WaitForFile("BonOK/next.bon"));
  EXPECT_EQ(FiscalDocuments().size(), 1u);
  EXPECT_TRUE(scan_.Exists("BonERR/cut.bon"));
}

TEST_F(ScanLoopTest, PaperOutLeavesTheFileWaitingUntilThePaperIsBack) {
  StartLoop();
  sim_->Control({{"op", "fault"}, {"kind", "paper_out"}});
  const size_t before = host_.Count("notify");
  Drop("x.bon", Lines({Sale("Paine", "1"), Pay("0", "1")}));
  // Two cycles' worth of the condition, twice each.
  ASSERT_TRUE(host_.WaitForCount("notify", before + 4));
  std::vector<ScanReport> notes = host_.Reports("notify");
  for (size_t i = before; i < notes.size(); ++i) {
    EXPECT_TRUE(StartsWith(notes[i].text, "ErrorCode:EndOfPaper")) << notes[i];
    EXPECT_EQ(notes[i].title, "Printare Oprita");
    EXPECT_EQ(notes[i].kind, 3);
  }
  EXPECT_TRUE(host_.Has("status", notes.back().text, 5));
  EXPECT_TRUE(scan_.Exists("x.bon"));
  EXPECT_TRUE(WorkFolderEmpty());

  sim_->Control({{"op", "fault"}, {"kind", "paper_back"}});
  ASSERT_TRUE(WaitForFile("BonOK/x.bon"));
  EXPECT_EQ(FiscalDocuments().size(), 1u);
}

TEST_F(ScanLoopTest, VatRatesAreReadAgainOnlyWhileRefreshVatExists) {
  StartLoop();
  auto print = [&](const std::string& name) {
    Drop(name, Lines({Sale("Paine", "1"), Pay("0", "1")}));
    ASSERT_TRUE(WaitForFile("BonOK/" + name));
  };
  print("a.bon");
  const size_t first = ExchangesOf(97);
  EXPECT_GE(first, 1u);
  print("b.bon");
  EXPECT_EQ(ExchangesOf(97), first);

  home_.Write("refresh.vat", "");
  print("c.bon");
  print("d.bon");
  EXPECT_EQ(ExchangesOf(97), first + 2);
}

// A stop ends whichever pause the idle loop is in: the pause between cycles
// (console closed) or the idle wait that holds the device (console open).
TEST_F(ScanLoopTest, StopWhileIdleEndsTheLoopAndFreesTheDevice) {
  for (bool minimised : {true, false}) {
    SCOPED_TRACE(minimised ? "minimised" : "console open");
    host_.SetMinimised(minimised);
    Thread_scanare::Options options = testing::QuickScanOptions();
    options.cycle_wait_ms = kHourMs;
    options.idle_wait_ms = kHourMs;
    StartLoop(options);
    const size_t cycles = host_.Count("cycle");
    ASSERT_TRUE(host_.WaitForCount("cycle", cycles + 1));
    loop_->RequestStop();
    loop_->Wait();
    loop_.reset();

    bool lock_free = false;
    std::thread([&] {
      lock_free = TheDeviceLock().try_lock();
      if (lock_free) TheDeviceLock().unlock();
    }).join();
    EXPECT_TRUE(lock_free);
    Tserial port;
    EXPECT_EQ(port.Open(sim_->Link(), 115200), OpenResult::kOpened);
  }
}

TEST_F(ScanLoopTest, StopDuringAReceiptLetsItFinishOnTheDevice) {
  StartLoop();
  // Every answer is slow, so the stop arrives while the receipt's lines go out.
  ASSERT_TRUE(sim_->Control({{"op", "fault"}, {"kind", "delay"}, {"ms", 150}, {"count", 1000}})["ok"].get<bool>());
  Drop("x.bon", Lines({Sale("Paine", "2.50", "2"), Sale("Apa", "3"), Sale("Lapte", "6"), Pay("0", "20")}));
  ASSERT_TRUE(host_.WaitFor([](const std::vector<ScanReport>& events) {
    for (const auto& e : events) {
      if (e.what == "status" && e.text == "Trimitere Fisier: x.bon") return true;
    }
    return false;
  }));
  loop_->RequestStop();
  loop_->Wait();
  EXPECT_TRUE(scan_.Exists("BonOK/x.bon"));
  EXPECT_EQ(FiscalDocuments().size(), 1u);
  EXPECT_FALSE(sim_->Control({{"op", "status"}})["fiscal_receipt_open"].get<bool>());
}

TEST_F(ScanLoopTest, FileDroppedIntoAnIdleLoopStartsWithoutWaitingForThePoll) {
  Thread_scanare::Options options = testing::QuickScanOptions();
  options.cycle_wait_ms = kHourMs;
  StartLoop(options);
  ASSERT_TRUE(host_.WaitForCount("cycle", 1));
  Drop("x.bon", Lines({Sale("Paine", "1"), Pay("0", "1")}));
  ASSERT_TRUE(WaitForFile("BonOK/x.bon"));
  EXPECT_EQ(FiscalDocuments().size(), 1u);
}

// A burst goes out back to back (the loop's pause for an idle folder is an
// hour here, so a pause between two waiting receipts never ends), and an X
// report asked for during the burst gets the device between two receipts
// instead of losing every race for it to the next one.
// The steps after a Z (its mail, z_operation) are the host's; the loop hands
// it every Z it prints, whatever asked for it, on the port still open.
TEST_F(ScanLoopTest, EveryZReportIsHandedToTheHostWithItsNumberOnTheOpenPort) {
  StartLoop();
  // The device's first-use preparation prints Z 1, through the article loader.
  EXPECT_EQ(host_.Reports("zreport").size(), 1u);
  EXPECT_TRUE(host_.Has("zreport", "1", 0));
  Drop("x.bon", Lines({"X,1,______,_,__;"}));
  ASSERT_TRUE(WaitForFile("BonOK/x.bon"));
  Drop("s.bon", Lines({Sale("Paine", "2.50"), Pay("0", "2.50")}));
  ASSERT_TRUE(WaitForFile("BonOK/s.bon"));
  Drop("z.bon", Lines({"Z,1,______,_,__;1;"}));
  ASSERT_TRUE(WaitForFile("BonOK/z.bon"));
  Drop("z2.bon", Lines({"69,1N"}));
  ASSERT_TRUE(WaitForFile("BonOK/z2.bon"));
  std::vector<ScanReport> z_reports = host_.Reports("zreport");
  ASSERT_EQ(z_reports.size(), 3u);
  EXPECT_EQ(z_reports[1].text, "2");
  EXPECT_EQ(z_reports[2].text, "3");
  for (const auto& report : z_reports) EXPECT_EQ(report.title, "open");
  EXPECT_NE(scan_.Read("BonANSWER/z.bon").find("nRep=2"), std::string::npos);
}

TEST_F(ScanLoopTest, AnXReportAskedForDuringABurstIsPrintedBeforeTheBurstEnds) {
  constexpr int kBurst = 50;
  auto name = [](int i) { return "b" + std::to_string(100 + i) + ".bon"; };
  for (int i = 1; i <= kBurst; ++i) {
    Drop(name(i), Lines({Sale("Paine", "2.50"), Sale("Apa", "3"), Sale("Lapte", "6"), Pay("0", "20")}));
  }
  Thread_scanare::Options options = testing::QuickScanOptions();
  options.cycle_wait_ms = kHourMs;
  StartLoop(options);
  ASSERT_TRUE(WaitForFile("BonOK/" + name(1)));

  auto report = Thread_Command_Execution::Create("69,3");
  bool report_ok = false;
  std::string report_error;
  std::atomic<bool> report_done{false};
  report->SetTerminationHandler([&](Thread_Command_Execution& ended) {
    report_ok = ended.Success();
    report_error = ended.Error();
    report_done = true;
  });
  report->Start();
  // Once the report waits for the device, at most the receipt being printed
  // goes before it.
  while (TheDeviceLock().Waiting() == 0 && !report_done) {
    std::this_thread::yield();
  }
  size_t printed_when_asked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scan_.path() / "BonOK")) {
    printed_when_asked += entry.is_regular_file();
  }
  ASSERT_TRUE(WaitForFile("BonOK/" + name(kBurst)));
  report->Wait();
  EXPECT_TRUE(report_ok) << report_error;

  int fiscal = 0;
  std::optional<int> fiscal_before_report;
  for (const auto& document : sim_->Documents()) {
    if (document["kind"] == "fiscal") ++fiscal;
    if (document["kind"] == "report" && !fiscal_before_report) fiscal_before_report = fiscal;
  }
  EXPECT_EQ(fiscal, kBurst);
  ASSERT_TRUE(fiscal_before_report.has_value()) << "no X report on the paper";
  EXPECT_LE(*fiscal_before_report, static_cast<int>(printed_when_asked) + 1)
      << "the X report waited for more than the receipt being printed";
  for (int i = 1; i <= kBurst; ++i) EXPECT_FALSE(scan_.Exists("BonERR/" + name(i))) << name(i);
}

TEST_F(ScanLoopTest, AFileStillOpenForWritingIsNotTakenHalfWritten) {
  StartLoop();
  const std::string first_half = Sale("Paine", "1") + "\r\n";
  {
    std::ofstream writer(scan_.path() / "x.bon", std::ios::binary);
    writer << first_half << std::flush;
    // Several cycles see the file while it is open.
    const size_t cycles = host_.Count("cycle");
    ASSERT_TRUE(host_.WaitForCount("cycle", cycles + 5));
    EXPECT_TRUE(scan_.Exists("x.bon"));
    EXPECT_TRUE(FiscalDocuments().empty());
    writer << Pay("0", "1") << "\r\n";
  }
  ASSERT_TRUE(WaitForFile("BonOK/x.bon"));
  EXPECT_EQ(scan_.Read("BonOK/x.bon"), first_half + Pay("0", "1") + "\r\n");
  EXPECT_EQ(FiscalDocuments().size(), 1u);
}

// A file another program keeps open for writing (without writing anything)
// waits, and so does every file after it: the order is kept. After a while
// the journal names it, once while it stays held; another held file later
// is named again.
TEST_F(ScanLoopTest, AFileHeldOpenByAnotherProgramIsNamedOnceAndKeepsTheOrder) {
  Thread_scanare::Options options = testing::QuickScanOptions();
  options.held_file_report_ms = 200;
  StartLoop(options);
  auto held_text = [](const std::string& name) {
    return "Fisierul " + name + " este tinut deschis de alt program; bonurile urmatoare asteapta pana il inchide";
  };
  auto sending_order = [&] {
    std::vector<std::string> order;
    for (const auto& e : StatusesStarting(host_, "Trimitere Fisier: ")) order.push_back(e.text.substr(18));
    return order;
  };
  for (const std::string held : {"a.bon", "c.bon"}) {
    SCOPED_TRACE(held);
    const std::string later = held == "a.bon" ? "b.bon" : "d.bon";
    {
      std::ofstream holder(scan_.path() / held, std::ios::binary);
      holder << Lines({Sale("Paine", "1"), Pay("0", "1")}) << std::flush;
      Drop(later, Lines({Sale("Apa", "2"), Pay("0", "2")}));
      ASSERT_TRUE(host_.WaitForStatusStarting(held_text(held)));
      const size_t cycles = host_.Count("cycle");
      ASSERT_TRUE(host_.WaitForCount("cycle", cycles + 20));
      std::vector<ScanReport> said = StatusesStarting(host_, held_text(held));
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0].kind, static_cast<int>(StatusKind::kError));
      EXPECT_TRUE(scan_.Exists(held));
      EXPECT_TRUE(scan_.Exists(later));
    }
    ASSERT_TRUE(WaitForFile("BonOK/" + later));
    EXPECT_TRUE(scan_.Exists("BonOK/" + held));
  }
  EXPECT_EQ(sending_order(), (std::vector<std::string>{"a.bon", "b.bon", "c.bon", "d.bon"}));
  EXPECT_EQ(FiscalDocuments().size(), 4u);
}

// Someone who may write into the scan folder swaps a receipt file for a link
// to a settings file with a password and back, over and over, while the
// loop takes it. Whatever moment the loop meets, it never follows the link:
// the secret is never written to, never printed and never filed in the
// scan folder's tree, and each receipt is either printed or left waiting.
TEST_F(ScanLoopTest, AReceiptSwappedForALinkIsNeverFollowed) {
  TempDir outside;
  const std::string secret = "[Brannic]\r\nSMTP_PASSWORD=Parola-Secreta-4711\r\n";
  outside.Write("settings.ini", secret);
  StartLoop();
  const std::string receipt = Lines({Sale("Paine", "1"), Pay("0", "1")});
  const auto swap = scan_.path() / ".swap";
  int printed = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "r" + std::to_string(round) + ".bon";
    const auto file = scan_.path() / name;
    std::filesystem::create_symlink(outside.path() / "settings.ini", swap);
    Drop(name, receipt);
    // The two change places until the loop has taken one of them out of the
    // scan folder, up to a bound of swaps, like the attack. Each state holds
    // for a moment, so that the loop meets either at any of its steps.
    bool taken = false;
    for (int swaps = 0; swaps < 50000 && !taken; ++swaps) {
      taken = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, swap.c_str(), RENAME_EXCHANGE) != 0;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(WorkFolderEmpty());
    if (scan_.Exists("BonOK/" + name)) {
      ++printed;
      EXPECT_EQ(scan_.Read("BonOK/" + name), receipt);
    } else if (taken) {
      // Taken out of BonWORK again: a link had reached it, and the journal
      // says so (right after it has taken it out).
      EXPECT_TRUE(
          host_.WaitForStatusStarting("Fisierul " + name + " nu este preluat: a fost inlocuit in timpul preluarii"));
    } else {
      // Never taken: the receipt still waits under one of the two names.
      EXPECT_EQ(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)) ? scan_.Read(name)
                                                                                          : scan_.Read(".swap"),
                receipt);
    }
    std::filesystem::remove(swap);
    std::filesystem::remove(file);
    EXPECT_EQ(outside.Read("settings.ini"), secret);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scan_.path())) {
      EXPECT_FALSE(entry.is_symlink()) << entry.path();
      if (entry.is_regular_file()) {
        EXPECT_EQ(scan_.Read(std::filesystem::relative(entry.path(), scan_.path())).find("Parola"),
                  std::string::npos)
            << entry.path();
      }
    }
  }
  EXPECT_GT(printed, 0);
  EXPECT_EQ(FiscalDocuments().size(), static_cast<size_t>(printed));
}

// A printed file that cannot reach BonOK is kept, not deleted: it stays out
// of the scan folder, and the next start finds it printed on the device and
// files it in BonOK instead of printing it again.
TEST_F(ScanLoopTest, PrintedFileThatCannotBeMovedIsKeptAndNeverPrintedAgain) {
  StartLoop();
  std::filesystem::remove_all(scan_.path() / "BonOK");
  scan_.Write("BonOK", "a file where the folder should be");
  Drop("x.bon", Lines({Sale("Paine", "1"), Pay("0", "1")}));
  const std::string kept = "Fisierul a fost pastrat in: " + (scan_.path() / "BonWORK" / "x.bon").string();
  ASSERT_TRUE(host_.WaitFor([&](const std::vector<ScanReport>& events) {
    for (const auto& e : events) {
      if (e.what == "status" && e.text == kept) return true;
    }
    return false;
  }));
  std::vector<ScanReport> statuses = host_.Reports("status");
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_TRUE(StartsWith(statuses[statuses.size() - 2].text,
                         "Eroare mutare fisier in: " + (scan_.path() / "BonOK" / "x.bon").string() + " | "))
      << statuses[statuses.size() - 2];
  EXPECT_EQ(statuses[statuses.size() - 2].kind, 5);
  EXPECT_TRUE(scan_.Exists("BonWORK/x.bon"));
  EXPECT_TRUE(scan_.Exists("BonANSWER/x.bon"));
  EXPECT_FALSE(scan_.Exists("x.bon"));

  loop_.reset();
  std::filesystem::remove(scan_.path() / "BonOK");
  std::filesystem::remove(scan_.path() / "BonANSWER" / "x.bon");
  StartLoop();
  EXPECT_TRUE(scan_.Exists("BonOK/x.bon"));
  EXPECT_EQ(scan_.Read("BonOK/x.bon"), Lines({Sale("Paine", "1"), Pay("0", "1")}));
  EXPECT_TRUE(host_.HasStatus("Bonul intrerupt x.bon: bonul fusese inchis de casa; trecut in BonOK cu raspunsul casei",
                              StatusKind::kInformation));
  const std::vector<std::string> answer = FileLines(scan_.Read("BonANSWER/x.bon"));
  EXPECT_NE(std::find(answer.begin(), answer.end(), "SlipNumber=" + std::to_string(FiscalDocuments()[0]["slip"].get<int>())),
            answer.end());
  EXPECT_TRUE(WorkFolderEmpty());
  Drop("y.bon", Lines({Sale("Apa", "1"), Pay("0", "1")}));
  ASSERT_TRUE(WaitForFile("BonOK/y.bon"));
  EXPECT_EQ(FiscalDocuments().size(), 2u);
}

// ---- folders deleted under the running loop ----

// The scan folder deleted or moved away while the loop waits, made again by
// hand or not at all: the loop makes what is missing and watches the folder
// in its place. The pause between cycles is an hour, so only that watch can
// start the file dropped there.
TEST_F(ScanLoopTest, ScanFolderReplacedWhileRunningIsMadeAgainAndWatched) {
  Thread_scanare::Options options = testing::QuickScanOptions();
  options.cycle_wait_ms = kHourMs;
  StartLoop(options);
  const std::filesystem::path scan = scan_.path();
  const std::filesystem::path moved = scan.string() + ".old";
  const struct {
    std::string name;
    bool move_away;
    bool made_by_hand;
  } replacements[] = {
      {"a_deleted_made_by_hand.bon", false, true},
      {"b_deleted_left_missing.bon", false, false},
      {"c_moved_away_made_by_hand.bon", true, true},
  };
  for (const auto& r : replacements) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(moved);
    if (r.move_away) {
      std::filesystem::rename(scan, moved);
    } else {
      std::filesystem::remove_all(scan);
    }
    if (r.made_by_hand) std::filesystem::create_directories(scan);
    // The loss of the folder ends the pause; the loop makes the work folders
    // in the new one, then watches it.
    ASSERT_TRUE(WaitForFile("BonWORK"));
    Drop(r.name, Lines({Sale("Paine", "1"), Pay("0", "1")}));
    ASSERT_TRUE(WaitForFile("BonOK/" + r.name));
    EXPECT_TRUE(scan_.Exists("BonANSWER/" + r.name));
    EXPECT_TRUE(WorkFolderEmpty());
  }
  std::filesystem::remove_all(moved);
  EXPECT_EQ(FiscalDocuments().size(), 3u);
  EXPECT_EQ(StatusesStarting(host_, "Eroare").size(), 0u);
}

// Each folder a receipt passes through, deleted: BonWORK before the file
// arrives, the others while it prints (it is in BonWORK by then). Each is
// made again and the file ends where it belongs, never stuck in BonWORK.
TEST_F(ScanLoopTest, WorkFoldersDeletedWhileRunningAreMadeAgain) {
  StartLoop();
  const struct {
    std::string name;
    std::string folder;
    bool while_printing;
    bool printed;
  } cases[] = {
      {"a.bon", "BonOK", true, true},
      {"b.bon", "BonANSWER", true, true},
      {"c.bon", "BonERR", true, false},
      {"d.bon", "BonWORK", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " without " + c.folder);
    const std::filesystem::path folder = scan_.path() / c.folder;
    if (c.while_printing) {
      host_.Watch([folder, sending = "Trimitere Fisier: " + c.name](const ScanReport& r) {
        if (r.what == "status" && r.text == sending) std::filesystem::remove_all(folder);
      });
    } else {
      std::filesystem::remove_all(folder);
    }
    // The failing file pays too much with two payments.
    Drop(c.name, c.printed ? Lines({Sale("Paine", "1"), Pay("0", "1")})
                           : Lines({Sale("Paine", "20"), Pay("0", "30"), Pay("0", "20")}));
    EXPECT_TRUE(WaitForFile((c.printed ? "BonOK/" : "BonERR/") + c.name));
    EXPECT_EQ(scan_.Exists("BonANSWER/" + c.name), c.printed);
    EXPECT_TRUE(WorkFolderEmpty());
    host_.Watch(nullptr);
  }
  EXPECT_EQ(FiscalDocuments().size(), 3u);
  EXPECT_EQ(StatusesStarting(host_, "Eroare mutare fisier").size(), 0u);
}

// A scan folder that cannot be made again (a file in its place) is said
// once, not at every cycle, and once the way is clear the loop goes on.
TEST_F(ScanLoopTest, ScanFolderThatCannotBeMadeAgainIsSaidOnce) {
  StartLoop();
  const std::filesystem::path scan = scan_.path();
  // The loop makes the folder again as soon as it sees it gone: the file
  // only stays when it comes first.
  for (int attempt = 0; attempt < 100 && !std::filesystem::is_regular_file(scan); ++attempt) {
    std::filesystem::remove_all(scan);
    std::ofstream(scan) << "a file where the folder should be";
  }
  ASSERT_TRUE(std::filesystem::is_regular_file(scan));
  const std::string said = "Eroare creare folder: " + (scan / "BonOK").string() + " | ";
  ASSERT_TRUE(host_.WaitForStatusStarting(said));
  const size_t cycles = host_.Count("cycle");
  ASSERT_TRUE(host_.WaitForCount("cycle", cycles + 10));
  std::vector<ScanReport> reports = StatusesStarting(host_, "Eroare");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].kind, static_cast<int>(StatusKind::kError));

  std::filesystem::remove(scan);
  ASSERT_TRUE(WaitForFile("BonWORK"));
  Drop("x.bon", Lines({Sale("Paine", "1"), Pay("0", "1")}));
  ASSERT_TRUE(WaitForFile("BonOK/x.bon"));
  EXPECT_TRUE(scan_.Exists("BonANSWER/x.bon"));
}

// Writes that would take a file past `bytes` fail with EFBIG in this whole
// process, as writes to a full disk fail, and for root as well.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    // Otherwise the write past the limit ends the process.
    saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_{};
  sighandler_t saved_handler_ = SIG_DFL;
};

// The receipt is printed and closed, then its answer cannot be written: the
// file still goes to BonOK, and the journal says in red which receipt has no
// answer and why; the error log may sit on the same full disk.
TEST_F(ScanLoopTest, AnAnswerFileThatCannotBeWrittenIsSaidInRed) {
  StartLoop();
  std::optional<FileSizeLimit> full_disk;
  const struct {
    std::string name;
    std::function<void()> break_answers;
    std::string reason;
  } cases[] = {
      {"a_full_disk.bon", [&] { full_disk.emplace(0); }, "File too large"},
      {"b_answer_folder_replaced.bon",
       [&] {
         std::filesystem::remove_all(scan_.path() / "BonANSWER");
         scan_.Write("BonANSWER", "a file where the folder should be");
       },
       "Not a directory"},
  };
  // The watcher reaches into this test's locals: on an early return the loop
  // ends before they go.
  struct StopLoopFirst {
    std::unique_ptr<Thread_scanare>& loop;
    ~StopLoopFirst() { loop.reset(); }
  } stop_loop_first{loop_};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string said = "Fisierul de raspuns pentru bonul " + c.name + " nu a putut fi scris: ";
    // Once the device has closed the receipt, before the answer is written.
    host_.Watch([&c](const ScanReport& r) {
      if (r.what == "status" && r.text == "Trimis cu success") c.break_answers();
    });
    Drop(c.name, Lines({Sale("Paine", "1"), Pay("0", "1")}));
    ASSERT_TRUE(host_.WaitForStatusStarting(said));
    host_.Watch(nullptr);
    full_disk.reset();
    ASSERT_TRUE(WaitForFile("BonOK/" + c.name));
    std::vector<ScanReport> reports = StatusesStarting(host_, said);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, static_cast<int>(StatusKind::kError));
    EXPECT_NE(reports[0].text.find(c.reason), std::string::npos) << reports[0].text;
    EXPECT_FALSE(scan_.Exists("BonANSWER/" + c.name));
    EXPECT_TRUE(WorkFolderEmpty());
  }
  EXPECT_EQ(FiscalDocuments().size(), 2u);
}

// A port that cannot be opened is notified at every attempt, but shown in
// the journal only the first time; the start-up keeps trying.
TEST_F(ScanLoopTest, PortThatCannotBeOpenedIsShownOnceAndNotifiedEveryTime) {
  const std::string port = (scan_.path() / "ttyMISSING").string();
  Settings::Find("SerialComPort")->SetValue(port);
  loop_ = std::make_unique<Thread_scanare>(host_, testing::QuickScanOptions());
  loop_->Start();
  ASSERT_TRUE(host_.WaitForCount("notify", 3));
  loop_.reset();

  const std::string text = DescribePortOpenError(port, OpenResult::kNoSuchPort);
  for (const auto& e : host_.Reports("notify")) {
    EXPECT_EQ(e.text, text);
    EXPECT_EQ(e.title, "Printare Oprita");
  }
  std::vector<ScanReport> statuses = host_.Reports("status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].text, text);
  EXPECT_EQ(statuses[0].kind, 5);
  for (const auto& e : host_.Reports("connection")) EXPECT_EQ(e.kind, 2);
  EXPECT_EQ(host_.Count("initialised"), 0u);
  EXPECT_FALSE(loop_ != nullptr);
}

// ---- a line the device cannot take yet ----

// The simulator has no condition that asks the host to wait and retry, so
// these tests play the device with a scripted responder on a pseudo-terminal:
// it answers what the start-up and a one-line receipt need, and refuses the
// receipt's text line with "daily Z needs to be printed" a given number of
// times.
class ScanLoopRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(testing::InitDriverState(home_, error)) << error;
    device_.SetHandler([this](const testing::Request& r) { return Answer(r); });
    device_.Start();
    Settings::Find("SerialComPort")->SetValue(device_.SlavePath());
    Settings::Find("SerialComSpeed")->SetValue("115200");
    Settings::Find("ScanFolder")->SetValue(scan_.path().string());
  }
  void TearDown() override {
    loop_.reset();
    device_.Stop();
    TheArticleStore().Clear();
    TheVatRates().ResetForTest();
    home_.ReleaseSettings();
  }

  std::string Answer(const testing::Request& r) {
    using testing::AnswerFrame;
    using testing::StatusWith;
    std::string number = r.data.size() > 1 ? r.data.substr(1, r.data.find(',') - 1) : "";
    std::string open = receipt_open_ ? StatusWith({status_item::kFiscalReceiptOpen}) : testing::NormalStatus();
    switch (r.cmd) {
      case 90: return AnswerFrame(r.seq, r.cmd, "FW,CS,SW,40,DY1", open);
      case 131: return AnswerFrame(r.seq, r.cmd, "P," + number + ",TARVO\n ,0,0,0,0,0,9,1", open);
      case 107: return AnswerFrame(r.seq, r.cmd, "F", open);
      case 196: return AnswerFrame(r.seq, r.cmd, "P," + number + ",BUC\t3", open);
      case 97: return AnswerFrame(r.seq, r.cmd, "19.00,9.00,5.00,100.02", open);
      case 48:
        receipt_open_ = true;
        return AnswerFrame(r.seq, r.cmd, "1,1", StatusWith({status_item::kFiscalReceiptOpen}));
      case 54:
        if (refusals_left_ > 0) {
          --refusals_left_;
          return AnswerFrame(r.seq, r.cmd, "",
                             StatusWith({status_item::kFiscalReceiptOpen, status_item::kZReportNeeded}));
        }
        return AnswerFrame(r.seq, r.cmd, "", open);
      case 56:
        receipt_open_ = false;
        return AnswerFrame(r.seq, r.cmd, "7,3", testing::NormalStatus());
      case 64: return AnswerFrame(r.seq, r.cmd, "1,0,0,0,0,0,01-01-25", open);
      case 110: return AnswerFrame(r.seq, r.cmd, "0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,0.00,2,5,0", open);
      default: return AnswerFrame(r.seq, r.cmd, "", open);
    }
  }

  size_t Sent(int cmd) {
    size_t count = 0;
    for (const auto& r : device_.Requests()) count += r.cmd == cmd;
    return count;
  }

  void StartLoop(Thread_scanare::Options options) {
    loop_ = std::make_unique<Thread_scanare>(host_, options);
    loop_->Start();
    ASSERT_TRUE(host_.WaitInitialised());
  }

  testing::SettingsHome home_;
  TempDir scan_;
  testing::PtyResponder device_;
  std::atomic<int> refusals_left_{0};
  std::atomic<bool> receipt_open_{false};
  testing::RecordingScanHost host_;
  std::unique_ptr<Thread_scanare> loop_;
};

TEST_F(ScanLoopRetryTest, TheLineIsSentAgainAfterThePauseUntilTheDeviceTakesIt) {
  refusals_left_ = 2;
  StartLoop(testing::QuickScanOptions());
  scan_.Write("x.bon", "54,Bon de proba\r\n");
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (!scan_.Exists("BonOK/x.bon") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(scan_.Exists("BonOK/x.bon"));
  EXPECT_EQ(Sent(54), 3u);
  EXPECT_EQ(Sent(48), 1u);
  EXPECT_EQ(Sent(56), 1u);
  size_t waits = 0;
  for (const auto& e : host_.Reports("status")) waits += StartsWith(e.text, "ErrorCode:DailyZNeedsToBePrinted");
  EXPECT_EQ(waits, 2u);
  std::vector<std::string> answer = FileLines(scan_.Read("BonANSWER/x.bon"));
  std::vector<std::string> tail(answer.end() - 5, answer.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"SlipNumber=7", "nFNum=3", "DeviceSerial=DY1", "nZrep=2", ""}));
}

// During the pause the device belongs to the others (operator commands, the
// console), and a stop ends the pause: the receipt fails with its reason.
TEST_F(ScanLoopRetryTest, ThePauseGivesUpTheDeviceAndEndsOnStop) {
  refusals_left_ = 1000;
  Thread_scanare::Options options = testing::QuickScanOptions();
  options.reconnect_pause_ms = kHourMs;
  StartLoop(options);
  scan_.Write("x.bon", "54,Bon de proba\r\n");
  ASSERT_TRUE(host_.WaitForStatusStarting("ErrorCode:DailyZNeedsToBePrinted"));

  // The status is reported just before the pause starts: give the loop the
  // moment it needs to let go of the lock.
  bool lock_free = false;
  auto until = std::chrono::steady_clock::now() + kPatience;
  while (!lock_free && std::chrono::steady_clock::now() < until) {
    std::thread([&] {
      lock_free = TheDeviceLock().try_lock();
      if (lock_free) TheDeviceLock().unlock();
    }).join();
    if (!lock_free) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(lock_free);
  {
    Tserial other;
    EXPECT_EQ(other.Open(device_.SlavePath(), 115200), OpenResult::kOpened);
  }

  loop_->RequestStop();
  loop_->Wait();
  EXPECT_EQ(Sent(54), 1u);
  EXPECT_TRUE(scan_.Exists("BonERR/x.bon"));
  EXPECT_FALSE(scan_.Exists("x.bon"));
  EXPECT_TRUE(std::filesystem::is_empty(scan_.path() / "BonWORK"));
  EXPECT_NE(scan_.Read("BonERR/x.bon").find("#Linia 1 | 54,Bon de proba"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
