// The receipt QR code: its text, the raster rows it becomes, and the whole
// print after a receipt closes, run by the real scan loop against the device
// simulator. What the device draws is read back with zbarimg, a decoder that
// shares nothing with the encoder, so a symbol a phone could not scan fails.
#include "receipt/receipt_qr.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_dir.h"
#include "common/text.h"
#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "device/catalogue.h"
#include "device/device_status.h"
#include "device/serial_port.h"
#include "device/testing/devsim_process.h"
#include "device/testing/pty_responder.h"
#include "receipt/article_store.h"
#include "receipt/fprint.h"
#include "receipt/scan_host.h"
#include "receipt/scan_loop.h"
#include "receipt/testing/recording_scan_host.h"
#include "receipt/testing/scan_test_support.h"
#include "receipt/vat_rates.h"

namespace tarvo {
namespace {

using testing::kDevsimPath;

constexpr auto kPatience = std::chrono::seconds(120);
constexpr const char* kWorkedExample =
    R"({"t":"2025-03-07T14:05:09","idB":"AB1234562025030714050900120345","sf":"AB123456"})";
constexpr const char* kQrFailed = "Bon fiscal inchis, dar QR-ul Daisy nu a putut fi tiparit: ";
constexpr const char* kPaperOut = "ErrorCode:EndOfPaper\n#Lispa hartie. Inlocuiti rola si apasati tasta C pe casa.";

// ---- reading a raster back, independently of the code that drew it ----

using Raster = std::vector<std::vector<bool>>;  // [row][dot column]

// One "115,<row>\b<96 hex digits>" command as dots; fails the test on a
// malformed command.
std::vector<bool> DotsOf(const std::string& command, int expected_row) {
  const std::string head = "115," + std::to_string(expected_row) + "\b";
  EXPECT_TRUE(StartsWith(command, head)) << command;
  const std::string hex = command.substr(std::min(head.size(), command.size()));
  EXPECT_EQ(hex.size(), 96u);
  std::vector<bool> dots(kLogoDotsPerRow);
  for (size_t i = 0; i < hex.size() && i < 96; ++i) {
    const char c = hex[i];
    EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << "not upper-case hex: " << c;
    const int nibble = c <= '9' ? c - '0' : c - 'A' + 10;
    for (int bit = 0; bit < 4; ++bit) dots[i * 4 + bit] = (nibble >> (3 - bit)) & 1;
  }
  return dots;
}

Raster RasterOf(const std::vector<std::string>& commands) {
  Raster raster;
  for (size_t r = 0; r < commands.size(); ++r) raster.push_back(DotsOf(commands[r], static_cast<int>(r)));
  return raster;
}

// A binary PGM with a white margin, as a scanner would see the paper.
void WritePgm(const Raster& raster, const std::filesystem::path& path) {
  constexpr int kMargin = 24;
  const int width = kLogoDotsPerRow, height = static_cast<int>(raster.size()) + 2 * kMargin;
  std::ofstream out(path, std::ios::binary);
  out << "P5\n" << width << " " << height << "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int r = y - kMargin;
      const bool dark = r >= 0 && r < static_cast<int>(raster.size()) && raster[r][x];
      out.put(static_cast<char>(dark ? 0 : 255));
    }
  }
}

// What zbarimg reads in an image; empty when it finds no code.
std::string Decode(const std::filesystem::path& image) {
  const std::string command = "zbarimg --raw -q '" + image.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  ::pclose(pipe);
  if (EndsWith(text, "\n")) text.pop_back();
  return text;
}

std::string DecodeCommands(const std::vector<std::string>& commands) {
  TempDir folder;
  WritePgm(RasterOf(commands), folder.path() / "qr.pgm");
  return Decode(folder.path() / "qr.pgm");
}

// ---- the text ----

TEST(ReceiptQrText, WorkedExampleIsTheCompactJsonObject) {
  const std::string text = BuildQrText("AB123456", {2025, 3, 7, 14, 5, 9}, 12, 345);
  EXPECT_EQ(text, kWorkedExample);
  EXPECT_EQ(text.size(), 82u);
}

TEST(ReceiptQrText, NumbersArePaddedButNeverCut) {
  struct Case {
    long long number;
    int width;
    const char* text;
  } cases[] = {{7, 4, "0007"}, {0, 4, "0000"}, {345, 4, "0345"}, {1234, 4, "1234"}, {12345, 4, "12345"},
               {9, 2, "09"},   {2025, 4, "2025"}};
  for (const auto& c : cases) EXPECT_EQ(PadNumber(c.number, c.width), c.text) << c.number;

  const nlohmann::json long_receipt = nlohmann::json::parse(BuildQrText("AB123456", {2025, 3, 7, 14, 5, 9}, 1, 12345));
  EXPECT_EQ(long_receipt["idB"], "AB123456202503071405090001" "12345");
}

// The device's serial goes into the text unchecked; whatever it holds, a
// phone must still get valid JSON with the same serial back.
TEST(ReceiptQrText, SerialWithJsonSpecialCharactersStaysValidJson) {
  const std::string serial = "AB\"12\\3";
  const nlohmann::json parsed = nlohmann::json::parse(BuildQrText(serial, {2025, 12, 31, 23, 59, 58}, 1, 1));
  EXPECT_EQ(parsed["sf"], serial);
  EXPECT_EQ(parsed["t"], "2025-12-31T23:59:58");
  EXPECT_EQ(parsed["idB"], serial + "2025123123595800010001");
}

TEST(ReceiptQrDateTime, DeviceClockAnswers) {
  struct Case {
    const char* answer;
    bool ok;
    DeviceDateTime value;
    const char* error_start;
  } cases[] = {
      {"07-03-25 14:05:09", true, {2025, 3, 7, 14, 5, 9}, ""},
      {"  07-03-25 14:05:09 \r\n", true, {2025, 3, 7, 14, 5, 9}, ""},
      {"29-02-24 00:00:00", true, {2024, 2, 29, 0, 0, 0}, ""},
      {"31-12-99 23:59:59", true, {2099, 12, 31, 23, 59, 59}, ""},
      {"07.03.25 14:05:09", false, {}, "Format data/ora Daisy invalid: 07.03.25 14:05:09"},
      {" 07-03-25 14:05 ", false, {}, "Format data/ora Daisy invalid: 07-03-25 14:05"},
      {"31-02-25 10:00:00", false, {}, "Data/ora Daisy invalida: "},
      {"29-02-25 10:00:00", false, {}, "Data/ora Daisy invalida: "},
      {"00-01-25 10:00:00", false, {}, "Data/ora Daisy invalida: "},
      {"07-13-25 10:00:00", false, {}, "Data/ora Daisy invalida: "},
      {"07-03-25 24:00:00", false, {}, "Data/ora Daisy invalida: "},
      {"07-03-25 10:60:00", false, {}, "Data/ora Daisy invalida: "},
      {"07-03-25 10:00:-1", false, {}, "Data/ora Daisy invalida: "},
  };
  for (const auto& c : cases) {
    DeviceDateTime value;
    std::string error;
    ASSERT_EQ(ParseDeviceDateTime(c.answer, value, error), c.ok) << c.answer << " | " << error;
    if (c.ok) {
      EXPECT_EQ(std::vector<int>({value.year, value.month, value.day, value.hour, value.minute, value.second}),
                std::vector<int>({c.value.year, c.value.month, c.value.day, c.value.hour, c.value.minute,
                                  c.value.second}))
          << c.answer;
    } else {
      const std::string start = c.error_start;
      if (EndsWith(start, ": ")) {
        // The reason is ours to word; the operator must get one.
        EXPECT_TRUE(StartsWith(error, start)) << c.answer << " | " << error;
        EXPECT_GT(error.size(), start.size()) << c.answer;
      } else {
        EXPECT_EQ(error, start) << c.answer;
      }
    }
  }
}

// ---- the raster ----

TEST(ReceiptQrRaster, WorkedExampleIsVersionFiveCentredAtColumn136) {
  std::vector<std::string> commands = {"left over from an earlier code"};
  int rows = 0;
  std::string error;
  ASSERT_TRUE(BuildQrLogoCommands(kWorkedExample, &commands, rows, error)) << error;
  ASSERT_EQ(rows, 111);  // 37 modules of version 5, 3 dots each
  ASSERT_EQ(commands.size(), 111u);
  EXPECT_TRUE(StartsWith(commands.front(), "115,0\b"));
  EXPECT_TRUE(StartsWith(commands.back(), "115,110\b"));

  const Raster raster = RasterOf(commands);
  for (int r = 0; r < rows; ++r) {
    EXPECT_EQ(raster[r], raster[r - r % 3]) << "row " << r << " differs from the first row of its module";
    for (int c = 0; c < kLogoDotsPerRow; ++c) {
      if (c < 136 || c >= 247) {
        EXPECT_FALSE(raster[r][c]) << "dot outside the picture: row " << r << " col " << c;
      }
    }
  }
  // The top finder patterns: seven dark modules from each top corner.
  for (int c = 136; c < 136 + 21; ++c) EXPECT_TRUE(raster[0][c]) << c;
  for (int c = 247 - 21; c < 247; ++c) EXPECT_TRUE(raster[0][c]) << c;
  // Column 136 starts byte 17 on a bit boundary: its first dot is 0x80.
  EXPECT_EQ(commands[0].substr(6 + 34, 2), "FF");
  EXPECT_EQ(commands[0].substr(6 + 32, 2), "00");

  EXPECT_EQ(DecodeCommands(commands), kWorkedExample);

  AddQrPrintCommands(&commands, rows);
  ASSERT_EQ(commands.size(), 113u);
  EXPECT_EQ(commands[111], "150,P14\b111");
  EXPECT_EQ(commands[112], "43,L1");
}

// Version 7 (45 modules, 135 dots) is the largest symbol the 144-row raster
// holds; 154 bytes is the most it carries at level L in 8-bit mode.
TEST(ReceiptQrRaster, VersionSevenBoundary) {
  const std::string serial(44, 'S');
  struct Case {
    int receipt;
    size_t length;
    bool fits;
  } cases[] = {{345, 154, true}, {12345, 155, false}};
  for (const auto& c : cases) {
    const std::string text = BuildQrText(serial, {2025, 3, 7, 14, 5, 9}, 12, c.receipt);
    ASSERT_EQ(text.size(), c.length);
    std::vector<std::string> commands = {"kept"};
    int rows = -1;
    std::string error;
    ASSERT_EQ(BuildQrLogoCommands(text, &commands, rows, error), c.fits) << error;
    if (c.fits) {
      EXPECT_EQ(rows, 135);
      EXPECT_EQ(commands.size(), 135u);
      EXPECT_EQ(DecodeCommands(commands), text);
    } else {
      EXPECT_EQ(error, "QR-ul nu incape in rasterul logo Daisy.");
      EXPECT_EQ(rows, 0);
      EXPECT_EQ(commands, std::vector<std::string>{"kept"});
    }
  }
}

TEST(ReceiptQrRaster, RefusalsBeforeAnyCommand) {
  int rows = -1;
  std::string error;
  EXPECT_FALSE(BuildQrLogoCommands(kWorkedExample, nullptr, rows, error));
  EXPECT_EQ(error, "Lista de comenzi Daisy este nula.");
  EXPECT_EQ(rows, 0);

  std::vector<std::string> commands = {"kept"};
  EXPECT_FALSE(BuildQrLogoCommands("", &commands, rows, error));
  EXPECT_EQ(error, "Textul QR este gol.");
  EXPECT_EQ(commands, std::vector<std::string>{"kept"});

  TQRMatrix matrix;
  ASSERT_TRUE(BuildQrMatrix("x", matrix, error));
  EXPECT_EQ(matrix.width, 21);
  EXPECT_FALSE(BuildQrMatrix("", matrix, error));
  EXPECT_EQ(matrix.width, 0);
  EXPECT_TRUE(matrix.modules.empty());
  EXPECT_FALSE(matrix.Dark(0, 0));

  AddQrPrintCommands(nullptr, 111);  // must not crash
}

TEST(ReceiptQrRaster, MatrixOutsideIsLight) {
  TQRMatrix matrix;
  std::string error;
  ASSERT_TRUE(BuildQrMatrix(kWorkedExample, matrix, error)) << error;
  ASSERT_EQ(matrix.width, 37);
  EXPECT_TRUE(matrix.Dark(0, 0));  // finder pattern corner
  EXPECT_TRUE(matrix.Dark(36, 36 - 6));
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {37, 0}, {0, 37}, {37, 37}}) EXPECT_FALSE(matrix.Dark(x, y));
}

// ---- the whole print, through the scan loop on the simulator ----

// A condition on the device's six status bytes.
using StatusTrigger = std::function<bool(const std::string& bytes)>;

bool StatusItem(const std::string& bytes, int item) {
  return bytes.size() == 6 && ((static_cast<unsigned char>(bytes[item / 10]) >> (item % 10)) & 1);
}

// One exchange as the simulator logged it.
struct Exchange {
  int cmd;
  std::string data;
  bool operator==(const Exchange&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Exchange& e) {
  return out << e.cmd << "," << ReplaceAll(e.data.substr(0, 40), "\b", "\\b");
}

// A command text as it travels: the code, and the inputs joined by commas.
Exchange OnTheWire(const std::string& command) {
  const size_t comma = command.find(',');
  return {std::stoi(command.substr(0, comma)), ReplaceAll(command.substr(comma + 1), "\b", ",")};
}

class ReceiptQrScanTest : public ::testing::Test {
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
    Settings::Find("PrintQr")->SetValue("1");
  }

  void TearDown() override {
    loop_.reset();
    if (HasFailure()) {
      for (const auto& r : host_.Reports("status")) std::cerr << "  status " << r.kind << ": " << r.text << "\n";
    }
    sim_.reset();
    TheArticleStore().Clear();
    TheVatRates().ResetForTest();
    home_.ReleaseSettings();
  }

  // The scan thread injects faults through the host while the test thread
  // waits; the simulator's control connection has one owner at a time.
  nlohmann::json Control(const nlohmann::json& request) {
    std::lock_guard lock(control_mutex_);
    nlohmann::json answer = sim_->Control(request);
    EXPECT_TRUE(answer.value("ok", false)) << request << " -> " << answer;
    return answer;
  }

  // Runs action once, on the scan thread, when trigger first accepts the
  // device's status bytes.
  void OnDeviceStatus(StatusTrigger trigger, std::function<void()> action) {
    host_.Watch([trigger = std::move(trigger), action = std::move(action), fired = false](
                    const testing::ScanReport& report) mutable {
      if (fired || report.what != "device" || !trigger(report.text)) return;
      fired = true;
      action();
    });
  }

  void StartLoop() {
    loop_ = std::make_unique<Thread_scanare>(host_, testing::QuickScanOptions());
    loop_->Start();
    ASSERT_TRUE(host_.WaitInitialised()) << "the loop did not get through its start-up";
  }

  // Drops one paid receipt and waits until it is in BonOK.
  void PrintReceipt(const std::string& name) {
    const std::string text = "S,1,______,_,__;Paine;2.50;2;1;0;1;0;0;BUC\r\nT,1,______,_,__;0;10;;;;\r\n";
    scan_.Write("." + name, text);
    std::filesystem::rename(scan_.path() / ("." + name), scan_.path() / name);
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!scan_.Exists("BonOK/" + name)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << name << " never reached BonOK";
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Everything the driver sent after the last "56,", and that "56,"'s index.
  std::vector<Exchange> AfterLastClose(nlohmann::json* date_answer = nullptr) {
    const nlohmann::json log = Control({{"op", "log"}})["exchanges"];
    size_t close = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i]["cmd"] == 56) close = i;
    }
    EXPECT_LT(close, log.size()) << "no receipt was closed";
    std::vector<Exchange> after;
    for (size_t i = close + 1; i < log.size(); ++i) {
      after.push_back({log[i]["cmd"].get<int>(), log[i]["data"].get<std::string>()});
      if (date_answer != nullptr && log[i]["cmd"] == 62) *date_answer = log[i]["answer"];
    }
    return after;
  }

  static int CurrentZ(const nlohmann::json& state) {
    return state["fiscal_memory"].empty() ? 1 : state["fiscal_memory"].back()["number"].get<int>() + 1;
  }

  // The QR text a phone must read for the device's current state, the date
  // and time being the device's answer to "62," ("dd-mm-yy HH:MM:SS").
  std::string ExpectedText(const std::string& date_answer) {
    const nlohmann::json state = Control({{"op", "state"}})["state"];
    const std::string serial = state["serial_number"];
    const int z = CurrentZ(state);
    const int receipt = state["last_fiscal_receipt"];
    const std::string d = Trim(date_answer);
    EXPECT_EQ(d.size(), 17u) << d;
    if (d.size() != 17) return "";
    const std::string date = "20" + d.substr(6, 2) + "-" + d.substr(3, 2) + "-" + d.substr(0, 2);
    const std::string time = d.substr(9);
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%04d%04d", z, receipt);
    return "{\"t\":\"" + date + "T" + time + "\",\"idB\":\"" + serial + ReplaceAll(date, "-", "") +
           ReplaceAll(time, ":", "") + numbers + "\",\"sf\":\"" + serial + "\"}";
  }

  // The image of the last non-fiscal document, decoded.
  std::string DecodeLastLogo() {
    const nlohmann::json documents = Control({{"op", "roll"}})["documents"];
    for (auto it = documents.rbegin(); it != documents.rend(); ++it) {
      if ((*it)["kind"] != "nonfiscal") continue;
      const std::string image = (*it).value("image", "");
      EXPECT_FALSE(image.empty()) << "the non-fiscal receipt carries no logo";
      return image.empty() ? "" : Decode(sim_->Folder() / image);
    }
    ADD_FAILURE() << "no non-fiscal receipt was printed";
    return "";
  }

  std::vector<std::string> FailureStatuses() {
    std::vector<std::string> failures;
    for (const auto& r : host_.Reports("status")) {
      if (r.kind == static_cast<int>(StatusKind::kError) && StartsWith(r.text, kQrFailed)) failures.push_back(r.text);
    }
    return failures;
  }

  std::string LogoRowsParameter() {
    return Control({{"op", "state"}})["state"]["system_parameters"]["14"].get<std::string>();
  }

  testing::SettingsHome home_;
  TempDir scan_;
  std::unique_ptr<testing::DevSimProcess> sim_;
  std::mutex control_mutex_;
  testing::RecordingScanHost host_;
  std::unique_ptr<Thread_scanare> loop_;
};

TEST_F(ReceiptQrScanTest, EveryReceiptCarriesACodeThatDecodesToItsNumbers) {
  StartLoop();
  for (const std::string name : {"first.bon", "second.bon"}) {
    PrintReceipt(name);
    nlohmann::json date_answer;
    AfterLastClose(&date_answer);
    ASSERT_TRUE(date_answer.is_string()) << "the device clock was not read";
    const std::string expected = ExpectedText(date_answer);
    EXPECT_EQ(DecodeLastLogo(), expected) << name;
    const nlohmann::json state = Control({{"op", "state"}})["state"];
    EXPECT_TRUE(host_.HasStatus("QR Daisy tiparit | Z=" + std::to_string(CurrentZ(state)) +
                                    " | Bon=" + std::to_string(state["last_fiscal_receipt"].get<int>()),
                                StatusKind::kInformation));
  }
  EXPECT_EQ(LogoRowsParameter(), "000") << "later documents would print the code again";
}

// The worked example on the device: serial AB123456, last Z 11, receipt 345.
TEST_F(ReceiptQrScanTest, WorkedExampleSendsExactlyTheQrCommands) {
  // The serial is read when the loop connects; the numbers are set after the
  // start-up, whose first preparation of the device runs Z reports.
  Control({{"op", "patch_state"}, {"patch", {{"serial_number", "AB123456"}}}});
  StartLoop();
  Control({{"op", "patch_state"},
           {"patch",
            {{"last_fiscal_receipt", 344}, {"fiscal_memory", {{{"number", 11}, {"time", "2025-03-06T21:00:00"}}}}}}});
  Control({{"op", "set_clock"}, {"time", "2025-03-07T14:05:09"}});
  PrintReceipt("example.bon");

  nlohmann::json date_answer;
  const std::vector<Exchange> after = AfterLastClose(&date_answer);
  ASSERT_TRUE(date_answer.is_string());
  const std::string text = ExpectedText(date_answer);
  EXPECT_TRUE(StartsWith(text, R"({"t":"2025-03-07T14:05:)")) << text;
  EXPECT_EQ(text.size(), 82u);

  std::vector<std::string> commands;
  int rows = 0;
  std::string error;
  ASSERT_TRUE(BuildQrLogoCommands(text, &commands, rows, error)) << error;
  ASSERT_EQ(rows, 111);
  std::vector<Exchange> expected = {{62, ""}, {64, ""}};
  for (const auto& command : commands) expected.push_back(OnTheWire(command));
  for (const char* command : {"150,P14\b111", "43,L1", "150,P17\b04", "38,", "39,", "150,P14\b000"}) {
    expected.push_back(OnTheWire(command));
  }
  ASSERT_GE(after.size(), expected.size());
  EXPECT_EQ(std::vector<Exchange>(after.begin(), after.begin() + expected.size()), expected);

  EXPECT_EQ(DecodeLastLogo(), text);
  EXPECT_TRUE(host_.HasStatus("QR Daisy tiparit | Z=12 | Bon=345", StatusKind::kInformation));
}

// A fault in the empty non-fiscal receipt: the fiscal receipt is closed and
// stays valid, the file goes to BonOK, the operator is told why, and the
// device is left without the logo height and without an open non-fiscal
// receipt. "38," is refused for lack of paper (a printing condition); "39,"
// is refused on the wire (it does not check the paper itself).
TEST_F(ReceiptQrScanTest, NonFiscalReceiptFailuresAreCleanedUp) {
  struct Case {
    const char* name;
    StatusTrigger when;
    nlohmann::json fault;
    std::string reason;
    std::vector<std::string> tail;  // the last commands sent
  } cases[] = {
      {"38 fails",
       [seen_open = false](const std::string& bytes) mutable {
         // the moment "56," closed the fiscal receipt
         if (StatusItem(bytes, status_item::kFiscalReceiptOpen)) seen_open = true;
         return seen_open && !StatusItem(bytes, status_item::kFiscalReceiptOpen);
       },
       {{"op", "fault"}, {"kind", "paper_out"}},
       kPaperOut,
       {"150,P17\b04", "38,", "150,P14\b000"}},
      {"39 fails",
       // "38," opened the receipt
       [](const std::string& bytes) { return StatusItem(bytes, status_item::kNonFiscalReceiptOpen); },
       {{"op", "fault"}, {"kind", "nak"}, {"count", testing::kNaksThatFailAnExchange}},
       "NAK",
       // refused each time it is sent, then the clean-up's own
       {"150,P17\b04", "38,", "39,", "39,", "39,", "39,", "150,P14\b000"}},
  };
  StartLoop();
  int receipts = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t failures_before = FailureStatuses().size();
    OnDeviceStatus(c.when, [this, fault = c.fault] { Control(fault); });
    PrintReceipt(std::string("fail") + std::to_string(++receipts) + ".bon");
    Control({{"op", "reset_faults"}});

    const std::vector<std::string> failures = FailureStatuses();
    ASSERT_EQ(failures.size(), failures_before + 1);
    EXPECT_TRUE(Contains(failures.back(), c.reason)) << failures.back();

    std::vector<Exchange> qr_tail;
    for (const auto& e : AfterLastClose()) {
      if (e.cmd != 64 && e.cmd != 62 && e.cmd != 115) qr_tail.push_back(e);
    }
    std::vector<Exchange> expected = {OnTheWire("43,L1")};
    for (const auto& command : c.tail) expected.push_back(OnTheWire(command));
    ASSERT_GE(qr_tail.size(), 2u);
    EXPECT_EQ(qr_tail[0].cmd, 150);  // the raster height, "150,P14\b111"
    EXPECT_EQ(std::vector<Exchange>(qr_tail.begin() + 1, qr_tail.end()), expected);

    const nlohmann::json status = Control({{"op", "status"}});
    EXPECT_FALSE(status["fiscal_receipt_open"].get<bool>());
    EXPECT_FALSE(status["nonfiscal_receipt_open"].get<bool>());
    EXPECT_EQ(LogoRowsParameter(), "000");
    int fiscal = 0;
    const nlohmann::json roll = Control({{"op", "roll"}});
    for (const auto& document : roll["documents"]) {
      if (document["kind"] != "fiscal") continue;
      ++fiscal;
      EXPECT_TRUE(Contains(document["lines"].dump(), "BON FISCAL NR.")) << document;
    }
    EXPECT_EQ(fiscal, receipts);
    host_.Watch(nullptr);
  }
}

// A 44-character serial puts the text at 154 bytes with a four-digit receipt
// number (version 7, 135 rows) and at 155 with a five-digit one: too big for
// the raster, so nothing is sent after the two queries.
TEST_F(ReceiptQrScanTest, VersionSevenBoundaryOnTheDevice) {
  const std::string serial(44, '7');
  Control({{"op", "patch_state"}, {"patch", {{"serial_number", serial}}}});
  StartLoop();
  Control({{"op", "patch_state"}, {"patch", {{"last_fiscal_receipt", 9998}}}});

  PrintReceipt("receipt9999.bon");
  nlohmann::json date_answer;
  std::vector<Exchange> after = AfterLastClose(&date_answer);
  ASSERT_TRUE(date_answer.is_string());
  const std::string text = ExpectedText(date_answer);
  ASSERT_EQ(text.size(), 154u);
  EXPECT_EQ(DecodeLastLogo(), text);
  EXPECT_TRUE(std::find(after.begin(), after.end(), OnTheWire("150,P14\b135")) != after.end());
  EXPECT_TRUE(host_.HasStatus("QR Daisy tiparit | Z=" + std::to_string(CurrentZ(Control({{"op", "state"}})["state"])) +
                                  " | Bon=9999",
                              StatusKind::kInformation));

  PrintReceipt("receipt10000.bon");
  ASSERT_TRUE(host_.WaitForStatusStarting(kQrFailed));
  EXPECT_TRUE(host_.HasStatus(kQrFailed + std::string("QR-ul nu incape in rasterul logo Daisy."), StatusKind::kError));
  after = AfterLastClose();
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0].cmd, 62);
  EXPECT_EQ(after[1].cmd, 64);
  for (const auto& e : after) EXPECT_TRUE(e.cmd == 62 || e.cmd == 64) << e;
}

TEST_F(ReceiptQrScanTest, PrintQrOffSendsNothingAfterTheClose) {
  Settings::Find("PrintQr")->SetValue("0");
  StartLoop();
  PrintReceipt("plain.bon");
  for (const auto& e : AfterLastClose()) {
    EXPECT_TRUE(e.cmd != 62 && e.cmd != 115 && e.cmd != 150 && e.cmd != 43 && e.cmd != 38 && e.cmd != 39) << e;
  }
  const nlohmann::json roll = Control({{"op", "roll"}});
  ASSERT_FALSE(roll["documents"].empty());
  for (const auto& document : roll["documents"]) EXPECT_NE(document["kind"], "nonfiscal");
  for (const auto& r : host_.Reports("status")) EXPECT_FALSE(StartsWith(r.text, "QR Daisy")) << r.text;
}

// Once the logo height is set, a later refusal must not leave it set: every
// slip printed before the next receipt would carry this receipt's code.
TEST(ReceiptQrCleanUp, LogoHeightIsClearedWhenACommandAfterItFails) {
  testing::SettingsHome home;
  std::string error;
  ASSERT_TRUE(home.LoadSettings(error)) << error;
  Settings::Find("PrintQr")->SetValue("1");
  BuildCatalogue();
  testing::PtyResponder device;
  device.SetHandler([](const testing::Request& r) -> std::string {
    if (r.cmd == 43) return "\x15";  // the device refuses the print option
    std::string data;
    if (r.cmd == 62) data = "13-12-26 10:15:00";
    if (r.cmd == 64) data = "11,0.00,0.00,0.00,0.00,0.00,12-12-26";
    return testing::AnswerFrame(r.seq, r.cmd, data);
  });
  device.Start();
  Tserial port;
  ASSERT_EQ(port.Open(device.SlavePath(), 115200), OpenResult::kOpened);
  FiscalPrinterStatus status;
  testing::RecordingScanHost host;
  std::atomic<bool> stopping{false};
  ReceiptContext context;
  context.port = &port;
  context.status = &status;
  context.host = &host;
  context.stopping = &stopping;
  ComandaDatecs close = *CommandWithCommandCode(56, error);
  close.outputs.Parameters()[0].value = "40";
  close.outputs.Parameters()[1].value = "7";

  EXPECT_FALSE(PrintReceiptQr(context, "DY1", &close, error));
  std::vector<testing::Request> sent = device.Requests();
  auto refused = std::find_if(sent.begin(), sent.end(), [](const testing::Request& r) { return r.cmd == 43; });
  ASSERT_NE(refused, sent.end());
  bool cleared = std::any_of(refused, sent.end(), [](const testing::Request& r) {
    return r.cmd == 150 && r.data == "P14,000";
  });
  EXPECT_TRUE(cleared);
  bool height_set = std::any_of(sent.begin(), refused, [](const testing::Request& r) {
    return r.cmd == 150 && r.data.rfind("P14,", 0) == 0 && r.data != "P14,000";
  });
  EXPECT_TRUE(height_set);
}

}  // namespace
}  // namespace tarvo
