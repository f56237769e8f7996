// The simulated device's export library against the running simulator: it writes one
// signed file per Z report and a register with the longest name, every file verifies
// with the openssl tool against the device's own certificate and holds the simulator's
// numbers; an empty period gives -205, and a port that cannot be opened or a device that
// does not answer give their status texts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "test_support.h"

namespace devsim::testing {
namespace {

namespace fs = std::filesystem;

using InitFn = int (*)(const char*, const char*, int, int, int);
using ReportFn = int (*)(int, int, int, const char*, const char*, int, int, int, int, const char*, int);
using StatusFn = int (*)(char**, int);

// SetUp and TearDown load and unload the export library around every test, and each test gets a
// fresh fixture with its own simulator process and output folder.
class ExportLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW resolves every symbol at load, so a library with an unresolved dependency fails
    // here with dlerror's text rather than later inside a call.
    handle_ = dlopen(TARVO_DEVSIM_EXPORT_PATH, RTLD_NOW);
    ASSERT_NE(handle_, nullptr) << dlerror();
    init_ = reinterpret_cast<InitFn>(dlsym(handle_, "CpdExInitDevice"));
    report_ = reinterpret_cast<ReportFn>(dlsym(handle_, "CpdExFmReport"));
    status_ = reinterpret_cast<StatusFn>(dlsym(handle_, "CpdExGetLastStatus"));
    // All three entry points must resolve before any test runs. out_ is the folder each report
    // writes into and that Written lists.
    ASSERT_TRUE(init_ && report_ && status_);
    out_ = MakeTempFolder();
  }
  void TearDown() override {
    fs::remove_all(out_);
    if (handle_) dlclose(handle_);
  }

  // The buffer is zeroed so text is terminated even when the library writes nothing. The string is
  // read from wherever text points after the call.
  std::string Status() {
    std::array<char, 2048> buffer{};
    char* text = buffer.data();
    status_(&text, static_cast<int>(buffer.size()));
    return text;
  }
  // Three Z records, numbered 1 to 3, each on its own day of one month. Record n has group A total
  // 1000·n, so record 2 sums 100 + 2000 + 250 = 2350 and pays the same 2350 in the third payment
  // slot.
  void SetZRecords() {
    nlohmann::json records = nlohmann::json::array();
    for (int n = 1; n <= 3; ++n) {
      records.push_back({{"number", n},
                         {"time", "2024-01-0" + std::to_string(n + 1) + "T21:00:00"},
                         {"totals", {100, 1000 * n, 250, 0, 0}},
                         {"vat_rates", {1900, 900, 500, 10002}},
                         {"fiscal_receipts", n + 4},
                         {"cash_in", 500},
                         {"cash_out", 0},
                         {"payments", {0, 0, 1000 * n + 350, 0, 0, 0, 0, 0, 0}}});
    }
    // The records replace the simulator's fiscal memory through the control interface, so the
    // library sees exactly these three records and nothing else.
    ASSERT_TRUE(sim_.Control({{"op", "patch_state"}, {"patch", {{"fiscal_memory", records}}}}).at("ok"));
  }
  std::set<std::string> Written() const {
    std::set<std::string> names;
    // Only bare file names are collected, so the tests compare which files appear, not their full
    // paths.
    for (const auto& entry : fs::directory_iterator(out_)) names.insert(entry.path().filename().string());
    return names;
  }
  // `openssl cms -verify` of one file against the device's certificate: its exit status
  // and the content it prints.
  std::pair<int, std::string> Verify(const std::string& name) {
    // The certificate is written next to out_, not inside it, so it never shows up in Written. Its
    // name carries out_'s own folder name, and it is removed again once openssl has run.
    const std::string certificate = out_ + "/../device-" + fs::path(out_).filename().string() + ".pem";
    std::ofstream(certificate) << sim_.Control({{"op", "state"}})["state"]["export_certificate"].get<std::string>();
    // -binary keeps the signed bytes exactly as stored, and -CAfile makes the device's own
    // certificate the trust root. openssl's stderr is dropped, so only the signed content comes
    // back.
    const std::string command = "openssl cms -verify -binary -inform DER -in '" + out_ + "/" + name +
                                "' -CAfile '" + certificate + "' 2>/dev/null";
    std::string content;
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) content.append(buffer, n);
    // pclose gives the command's wait status. It is 0 only when openssl exited successfully, which
    // the tests take as a verified signature.
    int status = pclose(pipe);
    fs::remove(certificate);
    return {status, content};
  }

  SimProcess sim_;
  void* handle_ = nullptr;
  InitFn init_ = nullptr;
  ReportFn report_ = nullptr;
  StatusFn status_ = nullptr;
  std::string out_;
};

TEST_F(ExportLibraryTest, AMonthGivesOneSignedFilePerZAndTheRegister) {
  SetZRecords();
  // Init takes the country, the port, the speed and two further integers left at 0. A return of 1
  // means the device answered on the port and was found ready.
  ASSERT_EQ(init_("Romania", sim_.link().c_str(), 115200, 0, 0), 1) << Status();
  EXPECT_EQ(Status(), "Casa de marcat DY448120 este pregatita pe portul " + sim_.link());
  // The month and year arguments pick the month that holds all three records, with both Z range
  // bounds left at -1. The library writes three Z files plus the register, four in all.
  ASSERT_EQ(report_(2, 0, 0, nullptr, nullptr, -1, -1, 1, 2024, out_.c_str(), 0), 1) << Status();
  EXPECT_EQ(Status(), "Export terminat: 4 fisiere");
  const std::set<std::string> expected{"Z_0001_DY448120.p7b", "Z_0002_DY448120.p7b", "Z_0003_DY448120.p7b",
                                       "Registru_perioada_DY448120_Z0001_Z0003.p7b"};
  ASSERT_EQ(Written(), expected);

  // Record 2 holds six receipts from 2 + 4, group A at rate 1900 shown as 19.00, and payment slot
  // 3 with 1000·2 + 350 = 2350, shown as 23.50.
  auto [status, z2] = Verify("Z_0002_DY448120.p7b");
  EXPECT_EQ(status, 0);
  EXPECT_NE(z2.find("<NumarZ>2</NumarZ>"), std::string::npos) << z2;
  EXPECT_NE(z2.find("<Total>23.50</Total>"), std::string::npos) << z2;  // 1.00 + 20.00 + 2.50
  EXPECT_NE(z2.find("<Grupa Nume=\"A\" CotaTVA=\"19.00\" Total=\"20.00\"/>"), std::string::npos) << z2;
  EXPECT_NE(z2.find("<BonuriFiscale>6</BonuriFiscale>"), std::string::npos) << z2;
  EXPECT_NE(z2.find("<Plata Mod=\"3\" Nume=\"Numerar\" Suma=\"23.50\"/>"), std::string::npos) << z2;
  EXPECT_NE(z2.find("SerieFiscala=\"DY448120\" CodFiscal=\"RO18547290\""), std::string::npos) << z2;

  // The register lists every chosen Z by its file name, so record 3 appears as
  // Z_0003_DY448120.p7b.
  auto [register_status, period] = Verify("Registru_perioada_DY448120_Z0001_Z0003.p7b");
  EXPECT_EQ(register_status, 0);
  EXPECT_NE(period.find("<NumarRapoarteZ>3</NumarRapoarteZ>"), std::string::npos) << period;
  EXPECT_NE(period.find("Fisier=\"Z_0003_DY448120.p7b\""), std::string::npos) << period;

  // A file changed after signing no longer verifies.
  std::fstream tampered(out_ + "/Z_0001_DY448120.p7b", std::ios::in | std::ios::out | std::ios::binary);
  std::stringstream all;
  all << tampered.rdbuf();
  std::string bytes = all.str();
  // The signed XML is stored inside the DER file, so its text can be found and patched in place.
  const size_t at = bytes.find("<NumarZ>1<");
  ASSERT_NE(at, std::string::npos);
  // Offset 8 is the length of "<NumarZ>", so the put overwrites the digit 1 with 7 and leaves the
  // file length unchanged.
  tampered.seekp(static_cast<std::streamoff>(at + 8));
  tampered.put('7');
  tampered.close();
  // The changed content no longer matches its signature, so openssl exits nonzero.
  EXPECT_NE(Verify("Z_0001_DY448120.p7b").first, 0);
}

TEST_F(ExportLibraryTest, DatesAndZRangesChooseTheirRecords) {
  SetZRecords();
  ASSERT_EQ(init_("Romania", sim_.link().c_str(), 115200, 0, 0), 1) << Status();
  // Two date arguments, with every number filter at -1, pick records 2 and 3. The register name
  // carries their first and last numbers.
  ASSERT_EQ(report_(2, 0, 0, "030124", "040124", -1, -1, -1, -1, out_.c_str(), 0), 1) << Status();
  EXPECT_EQ(Written(), (std::set<std::string>{"Z_0002_DY448120.p7b", "Z_0003_DY448120.p7b",
                                              "Registru_perioada_DY448120_Z0002_Z0003.p7b"}));
  // The folder is emptied and made again, and the device initialised again, before the second
  // query, so only that query's files are counted.
  fs::remove_all(out_);
  fs::create_directory(out_);
  ASSERT_EQ(init_("Romania", sim_.link().c_str(), 115200, 0, 0), 1) << Status();
  // A Z range from 1 to 1 picks only record 1, and the register name repeats that number as both
  // first and last.
  ASSERT_EQ(report_(2, 0, 0, nullptr, nullptr, 1, 1, -1, -1, out_.c_str(), 0), 1) << Status();
  EXPECT_EQ(Written(), (std::set<std::string>{"Z_0001_DY448120.p7b", "Registru_perioada_DY448120_Z0001_Z0001.p7b"}));
}

TEST_F(ExportLibraryTest, APeriodWithoutZReportsGivesMinus205) {
  SetZRecords();
  ASSERT_EQ(init_("Romania", sim_.link().c_str(), 115200, 0, 0), 1) << Status();
  // All records fall in the first month, so asking for the second month finds none. Nothing is
  // written, not even a register.
  EXPECT_EQ(report_(2, 0, 0, nullptr, nullptr, -1, -1, 2, 2024, out_.c_str(), 0), -205);
  EXPECT_EQ(Status(), "Nu exista rapoarte Z in perioada ceruta");
  EXPECT_TRUE(Written().empty());
}

TEST_F(ExportLibraryTest, APortThatCannotBeOpenedOrDoesNotAnswerIsSaid) {
  // A path that does not exist fails at open, and the status text ends with the system's error
  // text.
  EXPECT_EQ(init_("Romania", "/nonexistent/ttyS9", 115200, 0, 0), -100);
  EXPECT_EQ(Status(), "Portul /nonexistent/ttyS9 nu poate fi deschis: No such file or directory");
  // A terminal with nobody behind it.
  int master = -1, slave = -1;
  char name[256];
  // No process reads the other end of this pseudo-terminal, so init's request gets no answer and
  // init returns -101.
  ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
  EXPECT_EQ(init_("Romania", name, 115200, 0, 0), -101);
  EXPECT_EQ(Status(), std::string("Casa de marcat nu raspunde pe portul ") + name);
  close(slave);
  close(master);
  // After the failed init, the report call returns -102.
  EXPECT_EQ(report_(2, 0, 0, nullptr, nullptr, -1, -1, 1, 2024, out_.c_str(), 0), -102);
}

TEST_F(ExportLibraryTest, TheDeviceKeepsItsIdentityAcrossARestart) {
  // The certificate must already exist on a fresh device, so the comparison after the restart is
  // between two real values.
  const auto before = sim_.Control({{"op", "state"}})["state"];
  ASSERT_FALSE(before["export_certificate"].get<std::string>().empty());
  SetZRecords();  // a change, so the state is saved
  const std::string folder = sim_.folder();
  sim_.Stop();
  // The new process is given the same folder, where the stopped one saved its state.
  SimProcess again({}, folder);
  const auto after = again.Control({{"op", "state"}})["state"];
  EXPECT_EQ(after["export_certificate"], before["export_certificate"]);
  EXPECT_EQ(after["export_key"], before["export_key"]);
}

}  // namespace
}  // namespace devsim::testing
