// An export job on a real main loop against the simulator, with the
// stand-in export library: a month's export ends in each of its outcomes,
// the device asked first and the library run only for a month with Z
// reports.
#include "export/export_job.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "common/temp_dir.h"
#include "config/settings.h"
#include "operations/testing/operations_fixture.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

class ExportJobTest : public testing::OperationsTest {
 protected:
  void SetUp() override {
    OperationsTest::SetUp();
    standin_ = dlopen(TARVO_EXPORT_STANDIN, RTLD_NOW);
    ASSERT_NE(standin_, nullptr);
    Settings::Find("ExportLibrary")->SetValue(TARVO_EXPORT_STANDIN);
    reinterpret_cast<void (*)(int, int, const char*)>(dlsym(standin_, "StandinConfigure"))(1, 1, "A.p7b|AB.p7b");
    main_.OnMain([&] { job_ = std::make_unique<ExportJob>(main_.loop()); });
  }
  void DestroyWindows() override { job_.reset(); }
  void TearDown() override {
    OperationsTest::TearDown();
    if (standin_) dlclose(standin_);
  }

  struct Ended {
    ExportJob::Outcome outcome;
    std::string error;
  };
  // Runs a month's export and waits for its end; whether the job counted as
  // running right after its start is in `running_at_start`.
  Ended ExportMonth(int month, int year, const fs::path& folder) {
    main_.OnMain([&] {
      job_->ExportMonth(month, year, folder.string(), [this](ExportJob::Outcome outcome, const std::string& error) {
        ended_ = Ended{outcome, error};
      });
      running_at_start_ = job_->Running();
    });
    EXPECT_TRUE(main_.WaitFor([&] { return ended_.has_value(); }));
    Ended result{ExportJob::Outcome::kCheckFailed, "never ended"};
    main_.OnMain([&] {
      if (ended_) result = *ended_;
      EXPECT_FALSE(job_->Running());
    });
    return result;
  }
  int LibraryReportCalls() { return reinterpret_cast<int (*)()>(dlsym(standin_, "StandinReportCalls"))(); }

  std::unique_ptr<ExportJob> job_;
  std::optional<Ended> ended_;  // main thread only
  bool running_at_start_ = false;
  void* standin_ = nullptr;
  TempDir target_;
};

TEST_F(ExportJobTest, AMonthWithoutZReportsAsksTheDeviceAndRunsNoLibrary) {
  ClearSimLog();
  Ended ended = ExportMonth(3, 2024, target_.path());
  EXPECT_TRUE(running_at_start_);
  EXPECT_EQ(ended.outcome, ExportJob::Outcome::kNoReports);
  EXPECT_EQ(SimExchanges(), (std::vector<std::pair<int, std::string>>{{146, "010324,4,310324"}}));
  EXPECT_EQ(LibraryReportCalls(), 0);
  EXPECT_TRUE(fs::is_empty(target_.path()));
  EXPECT_EQ(NoReportsText(MonthRequest(3, 2024)),
            "Nu exista rapoarte Z pentru luna 03/2024, prin urmare nu exista fisiere XML de exportat.");
}

TEST_F(ExportJobTest, AMonthWithZReportsIsExportedIntoTheFolder) {
  SetZRecords(2, "2024-01", 3);
  Ended ended = ExportMonth(1, 2024, target_.path());
  EXPECT_EQ(ended.outcome, ExportJob::Outcome::kExported) << ended.error;
  EXPECT_EQ(LibraryReportCalls(), 1);
  EXPECT_TRUE(fs::exists(target_.path() / "Perioada_raportare.p7b"));
  EXPECT_TRUE(fs::exists(target_.path() / "A.p7b"));
}

TEST_F(ExportJobTest, ACheckTheDeviceRefusesEndsTheMonthWithTheReason) {
  ASSERT_TRUE(SimOk({{"op", "fault"}, {"kind", "nak"}, {"count", 30}}));
  Ended ended = ExportMonth(1, 2024, target_.path());
  EXPECT_EQ(ended.outcome, ExportJob::Outcome::kCheckFailed);
  EXPECT_FALSE(ended.error.empty());
  EXPECT_EQ(LibraryReportCalls(), 0);
}

}  // namespace
}  // namespace tarvo
