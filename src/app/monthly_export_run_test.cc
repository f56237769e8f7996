// The automatic monthly export's run inside the application core, against
// the simulator and the stand-in export library: what the operator is told
// (a journal line and a balloon) at its start and for each outcome of its
// export job, and that each outcome ends the run.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/monthly_export.h"
#include "app/testing/app_fixture.h"
#include "config/settings.h"
#include "mail/outbox.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// A journal line with the balloon that came with it: its colour and the
// balloon's icon.
struct Said {
  std::string title, text;
  int colour, icon;
  bool operator==(const Said&) const = default;
};

class MonthlyExportRunTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    if (HasFatalFailure()) return;
    standin_ = dlopen(TARVO_EXPORT_STANDIN, RTLD_NOW);
    ASSERT_NE(standin_, nullptr);
    reinterpret_cast<void (*)(int, int, const char*)>(dlsym(standin_, "StandinConfigure"))(1, 1, "A.p7b|AB.p7b");
    WriteSettings(sim_.Link());
    StartApp();
    OnMain([&] { Settings::Find("ExportLibrary")->SetValue(TARVO_EXPORT_STANDIN); });
  }
  void TearDown() override {
    AppFixture::TearDown();
    if (standin_) dlclose(standin_);
  }

  // Z reports on the first days of a month, as the fiscal memory holds them.
  void SetZRecords(int count, const std::string& year_month) {
    nlohmann::json records = nlohmann::json::array();
    for (int n = 1; n <= count; ++n) {
      records.push_back({{"number", n},
                         {"time", year_month + "-0" + std::to_string(n) + "T21:00:00"},
                         {"totals", {0, 1000 * n, 0, 0, 0}},
                         {"vat_rates", {1900, 900, 500, 10002}},
                         {"fiscal_receipts", n},
                         {"cash_in", 0},
                         {"cash_out", 0},
                         {"payments", {0, 0, 1000 * n, 0, 0, 0, 0, 0, 0}}});
    }
    ASSERT_TRUE(sim_.Control({{"op", "patch_state"}, {"patch", {{"fiscal_memory", records}}}})["ok"].get<bool>());
  }

  // Starts the month's export and waits for its run to end.
  void Run(int month, int year) {
    bool started = false;
    std::string error;
    OnMain([&] { started = app_.monthly_export().StartAutomaticExport(month, year, error); });
    ASSERT_TRUE(started) << error;
    ASSERT_TRUE(WaitFor([&] {
      bool running = true;
      OnMain([&] { running = app_.monthly_export().Running(); });
      return !running;
    }));
  }

  // Each journal line of the run with the balloon that came with it.
  std::vector<Said> SaidByTheRun() {
    std::vector<Said> said;
    const std::vector<AppEvent> events = Events();
    for (size_t i = 0; i + 1 < events.size(); ++i) {
      const AppEvent& line = events[i];
      const AppEvent& balloon = events[i + 1];
      if (line.kind != EventKind::kJournal || balloon.kind != EventKind::kNotification) continue;
      if (line.title != balloon.title || line.text != balloon.text) continue;
      said.push_back({line.title, line.text, line.level, balloon.level});
    }
    return said;
  }

  void* standin_ = nullptr;
};

const Said kChecking{"Tarvo Activat Export Automat XML", "Se verifica rapoartele Z pentru perioada selectata.", 1, 1};

TEST_F(MonthlyExportRunTest, AMonthWithoutZReportsIsSaidInGreen) {
  Run(3, 2024);
  EXPECT_EQ(SaidByTheRun(),
            (std::vector<Said>{kChecking,
                               {"Export XML",
                                "Nu exista rapoarte Z pentru luna 03/2024, prin urmare nu exista fisiere XML de exportat.",
                                4, 1}}));
}

TEST_F(MonthlyExportRunTest, AnExportedMonthIsSaidInGreenAndItsFilesWaitInTheWorkFolder) {
  SetZRecords(2, "2024-01");
  Run(1, 2024);
  EXPECT_EQ(SaidByTheRun(), (std::vector<Said>{kChecking, {"Export XML", "Export efectuat cu success", 4, 1}}));
  fs::path work;
  std::string error;
  ASSERT_TRUE(GetMailTempXmlFolder(work, error)) << error;
  EXPECT_TRUE(fs::exists(work / "Perioada_raportare.p7b"));
}

TEST_F(MonthlyExportRunTest, ACheckTheDeviceRefusesIsSaidInRedAndLogged) {
  ASSERT_TRUE(sim_.Control({{"op", "fault"}, {"kind", "nak"}, {"count", 30}})["ok"].get<bool>());
  Run(1, 2024);
  const std::vector<Said> said = SaidByTheRun();
  ASSERT_EQ(said.size(), 2u);
  EXPECT_EQ(said[0], kChecking);
  const std::string prefix = "Eroare Export Automat XML: ";
  ASSERT_EQ(said[1].text.rfind(prefix, 0), 0u) << said[1].text;
  const std::string reason = said[1].text.substr(prefix.size());
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ((Said{said[1].title, "", said[1].colour, said[1].icon}), (Said{"Export XML", "", 5, 3}));
  EXPECT_NE(home_.Read("error.log").find("Error XML AutoExport:" + reason), std::string::npos) << home_.Read("error.log");
}

}  // namespace
}  // namespace tarvo
