// The article loader and the article programming of the store against the
// real device simulator (tarvo-devsim) on a pseudo-terminal: a new device is
// prepared once, a prepared one is only read, and sale lines create the
// articles they name.
#include "receipt/article_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "device/catalogue.h"
#include "device/command_execution.h"
#include "device/device_lock.h"
#include "device/device_status.h"
#include "device/serial_port.h"
#include "device/testing/devsim_process.h"
#include "receipt/article_store.h"

namespace tarvo {
namespace {

using nlohmann::json;

using testing::kDevsimPath;

// The simulator, and the questions these tests ask of it.
class DevSim {
 public:
  // Starts the simulator process; a failed start throws, so the fixture stops before any test uses
  // a dead link.
  explicit DevSim(const std::vector<std::string>& args = {}) : process_(kDevsimPath, args) {
    if (!process_.Started()) throw std::runtime_error("devsim did not start");
  }

  const std::string& Link() const { return process_.Link(); }

  // Any answer that is not an object with "ok" true throws, so the helpers below only ever see
  // successful answers.
  json Control(const json& request) {
    json answer = process_.Control(request);
    if (!answer.is_object() || !answer.value("ok", false)) {
      throw std::runtime_error("devsim control: " + answer.dump());
    }
    return answer;
  }

  // The device's whole state, as the tests patch and inspect it.
  json State() { return Control({{"op", "state"}})["state"]; }
  // Every exchange since the last ClearLog, each with "cmd", "data" and "outcome".
  json Exchanges() { return Control({{"op", "log"}})["exchanges"]; }
  void ClearLog() { Control({{"op", "clear_log"}}); }
  // Merges the given JSON into the device state, for example to add articles or remove department
  // 99.
  void Patch(const json& patch) { Control({{"op", "patch_state"}, {"patch", patch}}); }

  // Printed Z reports on the roll.
  int ZReportsOnRoll() {
    int count = 0;
    // The roll holds the printed documents; each document's lines are compared after trimming.
    json roll = Control({{"op", "roll"}});
    for (const auto& document : roll["documents"]) {
      for (const auto& line : document["lines"]) {
        if (Trim(line.get<std::string>()) == "RAPORT Z") ++count;
      }
    }
    return count;
  }

  // Exchanges of one command, optionally only those whose data starts so.
  std::vector<std::string> DataOf(int cmd, const std::string& prefix = "") {
    std::vector<std::string> data;
    for (const auto& e : Exchanges()) {
      std::string d = e["data"].get<std::string>();
      // The prefix separates writes from reads: DataOf(131, "P") keeps the programming exchanges
      // and leaves out the "R" queries.
      if (e["cmd"].get<int>() == cmd && StartsWith(d, prefix)) data.push_back(d);
    }
    return data;
  }

 private:
  testing::DevSimProcess process_;
};

// One callback call, kept in a single shape for the three callbacks so that EXPECT_EQ can compare
// whole vectors.
struct Recorded {
  std::string text;
  std::string title;
  int kind = 0;
  bool operator==(const Recorded&) const = default;
};
// Prints a record when an EXPECT_EQ on these vectors fails.
std::ostream& operator<<(std::ostream& out, const Recorded& r) {
  return out << "{" << r.text << " | " << r.title << " | " << r.kind << "}";
}

class ArticleDeviceTest : public ::testing::Test {
 protected:
  // The order matters: the settings, catalogue and empty store must be ready, and SerialComPort
  // must name the simulator, before a loader is built, because its constructor reads the port and
  // speed.
  void SetUp() override {
    ASSERT_NE(std::string(kDevsimPath), "") << "built without the simulator";
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    BuildCatalogue();
    TheArticleStore().Clear();
    sim_ = std::make_unique<DevSim>();
    // The speed setting keeps its value from the test settings; LoaderReadsThePortWhenCreated
    // expects 115200.
    Settings::Find("SerialComPort")->SetValue(sim_->Link());
  }

  void TearDown() override {
    // The kept sale connection is closed before the simulator it points to is destroyed.
    port_.Close();
    sim_.reset();
    TheArticleStore().Clear();
    home_.ReleaseSettings();
  }

  // Runs a loader to its end; the notifications, journal lines and Z reports
  // it gave are in notes_, journal_ and z_reports_.
  bool RunLoader(std::string& message) {
    // Cleared for each run, so every test sees only the last load's callbacks.
    notes_.clear();
    journal_.clear();
    z_reports_.clear();
    u_thread_read_plu::Callbacks callbacks;
    callbacks.notify = [this](const std::string& text, const std::string& title, int kind) {
      // The callbacks run on the loader's worker thread, so each append takes the mutex.
      std::lock_guard lock(mutex_);
      notes_.push_back({text, title, kind});
    };
    callbacks.journal = [this](const std::string& title, const std::string& text, int kind) {
      std::lock_guard lock(mutex_);
      // Stored as text, title, kind, although the callback receives the title first, so it fits
      // the same Recorded shape.
      journal_.push_back({text, title, kind});
    };
    // The Z steps run here, on the loader's still open connection.
    callbacks.z_report = [this](Tserial& port, const std::string& z_number) {
      std::lock_guard lock(mutex_);
      // The text field holds the Z number, and the title records whether the loader's port was
      // still open during the callback.
      z_reports_.push_back({z_number, port.IsOpen() ? "open" : "closed", 0});
    };
    u_thread_read_plu loader(callbacks);
    // Start and then Wait make the run synchronous; after Wait the loader must report Finished.
    loader.Start();
    loader.Wait();
    EXPECT_TRUE(loader.Finished());
    message = loader.Message();
    return loader.Success();
  }

  void LoadOk() {
    std::string message;
    ASSERT_TRUE(RunLoader(message)) << message;
    EXPECT_EQ(message, "");
  }

  // A sale line's view: its own open connection, under the device lock.
  bool Article(const std::string& name, int vat_index, const std::string& unit, int& plu, std::string& error) {
    // A sale line uses the device under the same lock as the loader; the connection opens at
    // 115200 on first use and stays open until ReleasePort.
    std::lock_guard device_lock(TheDeviceLock());
    if (!port_.IsOpen() && port_.Open(sim_->Link(), 115200) != OpenResult::kOpened) {
      error = "test: cannot open the link";
      return false;
    }
    return FindOrCreateArticle(&port_, name, vat_index, unit, plu, error);
  }
  int ArticleOk(const std::string& name, int vat_index, const std::string& unit) {
    int plu = 0;
    std::string error;
    // A failure adds a failed expectation and returns 0.
    EXPECT_TRUE(Article(name, vat_index, unit, plu, error)) << name << ": " << error;
    return plu;
  }
  void ReleasePort() { port_.Close(); }

  testing::SettingsHome home_;
  std::unique_ptr<DevSim> sim_;
  Tserial port_;
  std::mutex mutex_;
  std::vector<Recorded> notes_;
  std::vector<Recorded> journal_;
  std::vector<Recorded> z_reports_;
};

bool TheDeviceLockIsFree() {
  bool free = false;
  // Tried from a separate thread, so a lock still held by this thread would also show as taken.
  std::thread([&] {
    free = TheDeviceLock().try_lock();
    if (free) TheDeviceLock().unlock();
  }).join();
  return free;
}

// The unit names in the order the preparation programs them, units 1 to 10.
const std::vector<std::string> kUnits = {"BUC", "KG", "GR", "L", "ML", "M", "MP", "SET", "BAX", "POR"};

// --- Loading and first-use preparation ---

TEST_F(ArticleDeviceTest, NewDeviceIsPreparedOnceAndNotAgain) {
  // A new simulator has no department 99 named as the marker, so this first load prepares it.
  LoadOk();

  EXPECT_EQ(notes_,
            (std::vector<Recorded>{{"Prima initializare poate dura cateva minute", "Tarvo - Va rugam asteptati", 1}}));
  // The warning comes first, before the Z report and the reprogramming it names.
  EXPECT_EQ(journal_, (std::vector<Recorded>{{"Prima initializare a casei de catre Tarvo: se tipareste un raport Z "
                                              "(daca ziua are vanzari) si se reprogrameaza unitatile 1-10 si "
                                              "departamentele 1-50 si 99",
                                              sim_->Link(), 3},
                                             {"Va rugam asteptati prima initializare a casei, aceasta "
                                              "operatiune poate dura 1-2 minute",
                                              sim_->Link(), 3}}));

  // One Z report, on the roll and in fiscal memory; then the article counters.
  EXPECT_EQ(sim_->ZReportsOnRoll(), 1);
  EXPECT_EQ(sim_->State()["fiscal_memory"].size(), 1u);
  // Exactly one Z request and one "111,Z" are sent during the preparation.
  EXPECT_EQ(sim_->DataOf(69), (std::vector<std::string>{"1N"}));
  EXPECT_EQ(sim_->DataOf(111), (std::vector<std::string>{"Z"}));
  // The Z callback gets the report's number "1" while the loader's port is still open.
  EXPECT_EQ(z_reports_, (std::vector<Recorded>{{"1", "open", 0}}));

  // Ten units, then 51 departments each sent once, the marker last.
  std::vector<std::string> units = sim_->DataOf(196, "P");
  ASSERT_EQ(units.size(), 10u);
  for (size_t u = 0; u < 10; ++u) {
    // Each unit is written as name, tab, 3, in that order.
    EXPECT_EQ(units[u], "P" + std::to_string(u + 1) + "," + kUnits[u] + "\t3,");
  }
  std::vector<std::string> departments = sim_->DataOf(131, "P");
  ASSERT_EQ(departments.size(), 51u);
  // 51 writes, all different: departments 1 to 50 plus the marker, none sent twice.
  EXPECT_EQ(std::set<std::string>(departments.begin(), departments.end()).size(), 51u);
  // Department d = 5*(u-1)+g gets unit u and VAT position g: 1 gets A and unit 1, 5 gets the blank
  // group, 50 gets unit 10.
  EXPECT_EQ(departments.front(), "P1,Dept.1\nA,0,9,1");
  EXPECT_EQ(departments[4], "P5,Dept.5\n ,0,9,1");
  EXPECT_EQ(departments[49], "P50,Dept.50\n ,0,9,10");
  EXPECT_EQ(departments.back(), "P99,TARVO\n ,0,9,1");
  int last_programming = -1, marker = -1, index = 0;
  for (const auto& e : sim_->Exchanges()) {
    std::string d = e["data"].get<std::string>();
    int cmd = e["cmd"].get<int>();
    if ((cmd == 131 || cmd == 196) && StartsWith(d, "P")) last_programming = index;
    if (cmd == 131 && StartsWith(d, "P99,")) marker = index;
    ++index;
  }
  // No unit or department write comes after the marker, so a cut preparation leaves no marker
  // behind.
  EXPECT_EQ(marker, last_programming);

  json state = sim_->State();
  EXPECT_EQ(state["units"].size(), 10u);
  EXPECT_EQ(state["departments"].size(), 51u);
  EXPECT_EQ(state["departments"]["99"]["name"], "TARVO");

  // What the store now holds.
  const ArticleStore& store = TheArticleStore();
  EXPECT_TRUE(store.Articles().empty());
  ASSERT_EQ(store.Units().size(), 10u);
  for (int u = 1; u <= 10; ++u) {
    const UnitofMeasure& unit = store.Units()[u - 1];
    EXPECT_EQ(unit.number, u);
    EXPECT_EQ(unit.name, kUnits[u - 1]);
    EXPECT_EQ(unit.value, 3);
  }
  // The store holds all 99 departments read back, including those never programmed.
  ASSERT_EQ(store.Departments().size(), 99u);
  // Department 7 is u=2, g=2: group B, unit 2.
  const Department& seven = store.Departments()[6];
  EXPECT_EQ(seven.number, 7);
  EXPECT_EQ(seven.name, "Dept.7");
  EXPECT_EQ(seven.vat_group, "B");
  EXPECT_EQ(seven.unit, 2);
  // Department 5's blank group reads back empty after trimming.
  EXPECT_EQ(store.Departments()[4].vat_group, "");
  EXPECT_EQ(store.Departments()[60].name, "");  // 61: not programmed
  EXPECT_EQ(store.Departments()[60].unit, 0);
  const Department& tarvo = store.Departments()[98];
  EXPECT_EQ(tarvo.number, 99);
  EXPECT_EQ(tarvo.name, "TARVO");
  EXPECT_EQ(tarvo.vat_group, "");
  EXPECT_EQ(tarvo.unit, 1);
  // The worker has released the device lock by the end of its run.
  EXPECT_TRUE(TheDeviceLockIsFree());

  // The next start only reads.
  sim_->ClearLog();
  LoadOk();
  EXPECT_TRUE(notes_.empty());
  EXPECT_TRUE(journal_.empty());
  EXPECT_EQ(sim_->ZReportsOnRoll(), 1);
  EXPECT_EQ(sim_->State()["fiscal_memory"].size(), 1u);
  for (const auto& e : sim_->Exchanges()) {
    int cmd = e["cmd"].get<int>();
    std::string d = e["data"].get<std::string>();
    // Only the three read commands are sent, and none of them writes.
    EXPECT_TRUE(cmd == 107 || cmd == 131 || cmd == 196) << cmd << " " << d;
    EXPECT_FALSE(StartsWith(d, "P")) << cmd << " " << d;
  }
  EXPECT_EQ(sim_->DataOf(131).size(), 100u);  // 99 once to check the marker, then 1 to 99
  EXPECT_EQ(sim_->DataOf(196).size(), 10u);
  EXPECT_EQ(store.Departments().size(), 99u);
  EXPECT_EQ(store.Units().size(), 10u);
}

TEST_F(ArticleDeviceTest, LoadsArticlesWithUpperCaseNamesAndCommas) {
  LoadOk();
  // Three articles: a plain name, a name with commas plus a barcode, and a UTF-8 name with
  // non-ASCII letters.
  sim_->Patch({{"articles",
                {{"1", {{"name", "Apa plata"}, {"department", 1}}},
                 {"2", {{"name", "Cafea, boabe 1,5kg"}, {"barcode", "5941234000012"}, {"department", 6}}},
                 {"5", {{"name", "\xC5\x9Etrudel m\xC4\x83r"}, {"department", 2}}}}}});
  sim_->ClearLog();
  LoadOk();
  const std::vector<PLU>& articles = TheArticleStore().Articles();
  ASSERT_EQ(articles.size(), 3u);
  EXPECT_EQ(articles[0].number, 1);
  EXPECT_EQ(articles[0].name, "APA PLATA");
  EXPECT_EQ(articles[0].department, 1);
  EXPECT_EQ(articles[1].number, 2);
  // The name is taken before the newline, so commas inside it stay and the barcode is left out.
  EXPECT_EQ(articles[1].name, "CAFEA, BOABE 1,5KG");
  EXPECT_EQ(articles[1].department, 6);
  EXPECT_EQ(articles[2].number, 5);
  // The upper-casing also applies to the non-ASCII letters.
  EXPECT_EQ(articles[2].name, "\xC5\x9ETRUDEL M\xC4\x82R");
  EXPECT_EQ(articles[2].department, 2);
  // First, then next until the device says "not performed".
  EXPECT_EQ(sim_->DataOf(107), (std::vector<std::string>{"F", "N", "N", "N"}));
}

TEST_F(ArticleDeviceTest, MarkerNameIsComparedInUpperCase) {
  // A marker in lower case counts as present: no preparation, no Z and no writes.
  sim_->Patch(
      {{"units", {{"1", "BUC\t3"}}}, {"departments", {{"99", {{"name", "tarvo"}, {"group", ""}, {"unit", 1}}}}}});
  LoadOk();
  EXPECT_TRUE(notes_.empty());
  EXPECT_EQ(sim_->ZReportsOnRoll(), 0);
  EXPECT_TRUE(sim_->DataOf(131, "P").empty());
  // The store keeps the name as the device holds it.
  EXPECT_EQ(TheArticleStore().Departments()[98].name, "tarvo");
}

TEST_F(ArticleDeviceTest, InterruptedPreparationIsRepeatedInFull) {
  // Units and the first 20 departments from an earlier start that stopped
  // before the marker.
  json units, departments;
  // Units and departments 1 to 20 as an earlier, cut-off preparation would leave them, without the
  // marker.
  for (int u = 1; u <= 10; ++u) units[std::to_string(u)] = kUnits[u - 1] + "\t3";
  const char* groups[] = {"A", "B", "C", "D", ""};
  for (int d = 1; d <= 20; ++d) {
    departments[std::to_string(d)] = {
        {"name", "Dept." + std::to_string(d)}, {"group", groups[(d - 1) % 5]}, {"unit", (d - 1) / 5 + 1}};
  }
  sim_->Patch({{"units", units}, {"departments", departments}});
  LoadOk();
  EXPECT_EQ(notes_.size(), 1u);
  EXPECT_EQ(sim_->ZReportsOnRoll(), 1);
  // Everything is written again, not only the part that is missing.
  EXPECT_EQ(sim_->DataOf(196, "P").size(), 10u);
  EXPECT_EQ(sim_->DataOf(131, "P").size(), 51u);
  EXPECT_EQ(sim_->State()["departments"].size(), 51u);
}

// Fiscal-memory records are permanent and few: a preparation that is cut off
// after its Z report (the program killed, the device unplugged) and starts
// again does not close another, empty day.
TEST_F(ArticleDeviceTest, PreparationCutOffAfterItsZReportMakesNoSecondOne) {
  // A slow device, so that the cut lands inside the programming.
  sim_.reset();
  // A 20 ms delay per command, so the disconnect can land among the programming writes.
  sim_ = std::make_unique<DevSim>(std::vector<std::string>{"--command-delay", "20"});
  Settings::Find("SerialComPort")->SetValue(sim_->Link());
  {
    u_thread_read_plu loader;
    loader.Start();
    bool z_done = false;
    // Polls the log until the Z request is answered, or stops if the loader ends first.
    while (!z_done && !loader.Finished()) {
      for (const auto& e : sim_->Exchanges()) z_done = z_done || (e["cmd"] == 69 && e["outcome"] == "answered");
      if (!z_done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(z_done) << "the preparation ended before its Z report: " << loader.Message();
    // Longer than the device stays busy printing the Z: the line drops once
    // that answer is out.
    sim_->Control({{"op", "fault"}, {"kind", "disconnect"}, {"ms", 2000}});
    loader.Wait();
    // If the loader succeeded, the cut came after the marker and the test says nothing.
    ASSERT_FALSE(loader.Success()) << "the cut came too late";
  }
  // The Z is in fiscal memory, but the marker was never written.
  ASSERT_EQ(sim_->State()["fiscal_memory"].size(), 1u);
  ASSERT_NE(sim_->State()["departments"].value("99", json::object()).value("name", ""), "TARVO");

  // The device is back: the next start prepares it again, without a Z.
  while (!std::filesystem::exists(sim_->Link())) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  sim_->ClearLog();
  LoadOk();
  EXPECT_EQ(sim_->State()["fiscal_memory"].size(), 1u);
  EXPECT_EQ(sim_->ZReportsOnRoll(), 1);
  // No payments since Z 1, so this preparation sends no Z request and adds no fiscal record.
  EXPECT_TRUE(sim_->DataOf(69).empty());
  EXPECT_EQ(sim_->DataOf(131, "P").size(), 51u);
  EXPECT_EQ(sim_->State()["departments"]["99"]["name"], "TARVO");
}

TEST_F(ArticleDeviceTest, PreparationClosesTheDayOnlyWhenItHoldsSalesSinceTheLastZ) {
  LoadOk();  // a new device: prepared with Z 1
  ASSERT_EQ(sim_->State()["fiscal_memory"].size(), 1u);
  auto lose_marker = [&] { sim_->Patch({{"departments", {{"99", nullptr}}}}); };

  // A receipt since Z 1: the preparation's Z closes that day.
  ASSERT_EQ(ArticleOk("Paine", 1, "buc"), 1);
  {
    std::lock_guard device_lock(TheDeviceLock());
    FiscalPrinterStatus status;
    // A sale of article 1 at 2.50 and the lines that close the receipt, so the day holds a
    // payment.
    for (const char* line : {"58,1@2.50", "53,", "56,"}) {
      std::string error;
      ASSERT_TRUE(ProcessLine(&port_, line, &status, error)) << line << ": " << error;
    }
  }
  // Closes the sale connection before the loader opens its own.
  ReleasePort();
  // Removing department 99 makes the next start prepare the device again.
  lose_marker();
  LoadOk();
  EXPECT_EQ(sim_->State()["fiscal_memory"].size(), 2u);
  // The 2.50 sale appears as 250.
  EXPECT_EQ(sim_->State()["fiscal_memory"][1]["totals"][1], 250);  // the receipt's day, group A
  // The callback reports Z number 2, on the loader's open port.
  EXPECT_EQ(z_reports_, (std::vector<Recorded>{{"2", "open", 0}}));

  // Nothing since Z 2: no Z, but the rest of the preparation all the same.
  lose_marker();
  sim_->ClearLog();
  LoadOk();
  EXPECT_EQ(sim_->State()["fiscal_memory"].size(), 2u);
  // This day has no sale, so no Z and no callback, but the "111,Z" and the programming still
  // follow.
  EXPECT_TRUE(sim_->DataOf(69).empty());
  EXPECT_TRUE(z_reports_.empty());
  EXPECT_EQ(sim_->DataOf(111), (std::vector<std::string>{"Z"}));
  EXPECT_EQ(sim_->DataOf(131, "P").size(), 51u);
  EXPECT_EQ(sim_->State()["departments"]["99"]["name"], "TARVO");
}

TEST_F(ArticleDeviceTest, FailedPreparationNamesTheStepAndLeavesNoMarker) {
  // With no paper the Z request fails, so the error names that step, nothing is programmed and the
  // lock is released.
  sim_->Control({{"op", "fault"}, {"kind", "paper_out"}});
  std::string message;
  EXPECT_FALSE(RunLoader(message));
  EXPECT_TRUE(StartsWith(message, "69,1N :")) << message;
  EXPECT_GT(message.size(), std::string("69,1N :").size()) << message;
  EXPECT_TRUE(sim_->DataOf(131, "P").empty());
  EXPECT_EQ(sim_->State()["departments"].size(), 0u);
  EXPECT_TRUE(TheDeviceLockIsFree());

  // Paper back: the next start prepares the device from the beginning.
  sim_->Control({{"op", "fault"}, {"kind", "paper_back"}});
  // Once the paper is back the next start prepares the device from the beginning and prints one Z.
  LoadOk();
  EXPECT_EQ(sim_->ZReportsOnRoll(), 1);
  EXPECT_EQ(sim_->State()["departments"]["99"]["name"], "TARVO");
}

TEST_F(ArticleDeviceTest, PortThatCannotBeOpenedFailsWithThePortError) {
  // A port path that does not exist gives exactly the text DescribePortOpenError gives for that
  // path, and nothing reaches the device.
  std::string missing = (home_.path() / "ttyNoSuchPort").string();
  Settings::Find("SerialComPort")->SetValue(missing);
  std::string message;
  EXPECT_FALSE(RunLoader(message));
  EXPECT_EQ(message, DescribePortOpenError(missing, OpenResult::kNoSuchPort));
  EXPECT_TRUE(TheDeviceLockIsFree());
  EXPECT_TRUE(sim_->Exchanges().empty());
}

TEST_F(ArticleDeviceTest, SpeedSettingTheLineCannotTakeIsNamedInTheFailure) {
  // A speed the line cannot take is named in the message with its setting, and nothing is sent.
  Settings::Find("SerialComSpeed")->SetValue("12345");
  std::string message;
  EXPECT_FALSE(RunLoader(message));
  EXPECT_TRUE(StartsWith(message, "Eroare conectare port " + sim_->Link() +
                                      ". Viteza de comunicatie 12345 (setarea SerialComSpeed) nu este valida; "
                                      "valori valide: "))
      << message;
  EXPECT_TRUE(sim_->Exchanges().empty());
}

TEST_F(ArticleDeviceTest, LoaderReadsThePortWhenCreated) {
  u_thread_read_plu loader;
  // The change comes after construction, so the loader keeps the port it read and its run still
  // succeeds.
  Settings::Find("SerialComPort")->SetValue("/dev/ttyChangedLater");
  EXPECT_EQ(loader.PortName(), sim_->Link());
  EXPECT_EQ(loader.Speed(), 115200);
  loader.Start();
  loader.Wait();
  EXPECT_TRUE(loader.Success()) << loader.Message();
}

// --- Articles created by sale lines ---

TEST_F(ArticleDeviceTest, NewArticleTakesTheNumberAfterTheHighest) {
  LoadOk();
  json articles;
  // Articles 1 to 7, so the next free number is 8.
  for (int n = 1; n <= 7; ++n) articles[std::to_string(n)] = {{"name", "ART" + std::to_string(n)}, {"department", 1}};
  sim_->Patch({{"articles", articles}});
  LoadOk();
  sim_->ClearLog();

  EXPECT_EQ(ArticleOk("Paine", 1, "buc"), 8);
  // The last field is the department, 5*(unit-1)+VAT index: BUC (1) at index 1 gives 1; KG (2)
  // gives 6; BUC at index 5 gives 5.
  EXPECT_EQ(sim_->DataOf(107), (std::vector<std::string>{"PA8,1,PAINE\n,1"}));
  EXPECT_EQ(ArticleOk("Paine", 1, "kg"), 9);
  EXPECT_EQ(sim_->DataOf(107).back(), "PA9,1,PAINE\n,6");
  // An unknown unit falls back to BUC, which matches article 8, so nothing new is programmed;
  // there are only three writes.
  EXPECT_EQ(ArticleOk("Paine", 1, "CUTIE"), 8);  // no such unit: BUC, the first article
  EXPECT_EQ(ArticleOk("Paine", 5, "BUC"), 10);
  EXPECT_EQ(sim_->DataOf(107).back(), "PA10,1,PAINE\n,5");
  EXPECT_EQ(sim_->DataOf(107).size(), 3u);

  json state = sim_->State();
  EXPECT_EQ(state["articles"]["8"]["name"], "PAINE");
  EXPECT_EQ(state["articles"]["8"]["department"], 1);
  EXPECT_EQ(state["articles"]["9"]["department"], 6);
  EXPECT_EQ(TheArticleStore().Articles().back().number, 10);
}

TEST_F(ArticleDeviceTest, SameNameAtTwoVatGroupsIsTwoArticles) {
  LoadOk();
  EXPECT_EQ(ArticleOk("Apa", 1, "buc"), 1);
  // The same name at another VAT index is a second article, in department 2.
  EXPECT_EQ(ArticleOk("Apa", 2, "buc"), 2);
  EXPECT_EQ(ArticleOk("Apa", 6, "buc"), 1);  // index 6 is group A
  json state = sim_->State();
  EXPECT_EQ(state["articles"].size(), 2u);
  EXPECT_EQ(state["articles"]["1"]["department"], 1);
  EXPECT_EQ(state["articles"]["2"]["department"], 2);
  EXPECT_EQ(state["articles"]["2"]["name"], "APA");
}

TEST_F(ArticleDeviceTest, NamesInEitherCaseAreOneArticle) {
  LoadOk();
  sim_->ClearLog();
  EXPECT_EQ(ArticleOk("apa", 1, "buc"), 1);
  EXPECT_EQ(ArticleOk("APA", 1, "BUC"), 1);
  EXPECT_EQ(ArticleOk("Apa", 1, "Buc"), 1);
  // Names that differ only in case are one article, programmed once.
  EXPECT_EQ(sim_->DataOf(107).size(), 1u);

  // Diacritics: the device keeps ş for ș; after a restart the name read back
  // is still the same article.
  EXPECT_EQ(ArticleOk("p\xC3\xA2ine \xC8\x99i m\xC4\x83r", 1, "buc"), 2);
  EXPECT_EQ(ArticleOk("P\xC3\x82INE \xC8\x98I M\xC4\x82R", 1, "buc"), 2);
  ReleasePort();
  LoadOk();
  sim_->ClearLog();
  // After a reload, the name read back from the device still matches, and no programming is sent.
  EXPECT_EQ(ArticleOk("p\xC3\xA2ine \xC8\x99i m\xC4\x83r", 1, "buc"), 2);
  EXPECT_EQ(ArticleOk("apa", 1, "buc"), 1);
  EXPECT_TRUE(sim_->DataOf(107).empty());
  EXPECT_EQ(sim_->State()["articles"]["2"]["name"], "P\xC3\x82INE \xC5\x9EI M\xC4\x82R");
}

TEST_F(ArticleDeviceTest, RefusedArticleKeepsItsNumberAndFailsWithAReason) {
  LoadOk();
  // Longer than the device's 32-character names: it answers "not performed".
  const std::string name = "CIOCOLATA CU LAPTE SI ALUNE DE PADURE 100G";
  int plu = -1;
  std::string error;
  EXPECT_FALSE(Article(name, 1, "buc", plu, error));
  // The error names the text, the article and the number it tried; plu stays as it was.
  EXPECT_EQ(error, std::string(kArticleRefusedText) + name + " (PLU 1)");
  EXPECT_EQ(plu, -1);
  ASSERT_EQ(TheArticleStore().Articles().size(), 1u);
  EXPECT_EQ(TheArticleStore().Articles()[0].number, 1);
  // The refused number stays in the store under the unavailable name, so it is not offered again,
  // though the device holds no article.
  EXPECT_EQ(TheArticleStore().Articles()[0].name, kUnavailableArticleName);
  EXPECT_EQ(sim_->State()["articles"].size(), 0u);

  // The same name fails again with the next number; other names go on.
  EXPECT_FALSE(Article(name, 1, "buc", plu, error));
  // A retry takes the next number, 2, and the next name gets 3.
  EXPECT_EQ(error, std::string(kArticleRefusedText) + name + " (PLU 2)");
  EXPECT_EQ(ArticleOk("apa", 1, "buc"), 3);
}

TEST_F(ArticleDeviceTest, FailedProgrammingAddsNothing) {
  LoadOk();
  // Enough NAKs to fail the exchange: the error is not the refusal text and the store stays empty.
  sim_->Control({{"op", "fault"}, {"kind", "nak"}, {"count", testing::kNaksThatFailAnExchange}});
  int plu = -1;
  std::string error;
  EXPECT_FALSE(Article("apa", 1, "buc", plu, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(StartsWith(error, kArticleRefusedText)) << error;
  EXPECT_TRUE(TheArticleStore().Articles().empty());
  // A failed exchange uses up no number, so the retry still gets PLU 1.
  EXPECT_EQ(ArticleOk("apa", 1, "buc"), 1);
}

}  // namespace
}  // namespace tarvo
