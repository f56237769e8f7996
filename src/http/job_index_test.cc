// The index against the folders it follows: after every change to a scan
// folder (the scan loop's moves, jobs queued, files added, archived or
// renamed by hand, a sub-folder replaced) its answers must be byte for byte
// those read from the folders, and they must really come from the index.
#include "http/job_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

constexpr auto kPatience = std::chrono::seconds(60);
const char* const kFolders[] = {"", "BonOK", "BonERR", "BonANSWER", "BonWORK"};

std::string LastText(const std::optional<LastReceipt>& last) {
  if (!last) return "none";
  return last->job_id + "|" + (last->failed ? "failed" : "printed") + "|" + last->result + "|" +
         (last->has_answer ? "answer" : "-") + "|" + last->failure;
}

std::string Joined(const std::vector<std::string>& jobs) {
  std::string text;
  for (const auto& job : jobs) text += job + "\n";
  return text;
}

class JobIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : kFolders) fs::create_directories(scan() / folder);
  }
  void TearDown() override { index_.Stop(); }

  const fs::path& scan() const { return dir_.path(); }

  void Place(const std::string& folder, const std::string& name, const std::string& text) {
    dir_.Write((fs::path(folder) / name).string(), text);
  }

  // The index answers as the folders do, and is not reading them itself.
  void ExpectSameAnswers(const std::string& step, bool from_index = true) {
    SCOPED_TRACE(step);
    if (from_index) {
      EXPECT_TRUE(index_.Ready(scan()));
    }
    for (int limit : {1, 3, 100}) {
      EXPECT_EQ(Joined(index_.LatestJobs(scan(), limit)), Joined(LatestJobs(scan(), limit))) << "limit " << limit;
    }
    EXPECT_EQ(LastText(index_.FindLastReceipt(scan())), LastText(FindLastReceipt(scan())));
  }

  TempDir dir_;
  JobIndex index_;
};

TEST_F(JobIndexTest, FollowsTheScanLoopAndTheServiceJobByJob) {
  Place("BonOK", "http_20250101_080000_000_1.bon", "S,1\r\n");
  Place("BonANSWER", "http_20250101_080000_000_1.bon", "CommandName=close_fiscal_receipt\r\nNumber=7\r\n");
  index_.Start(scan());
  ASSERT_TRUE(index_.WaitReady(scan(), kPatience));
  ExpectSameAnswers("built from the folders");

  for (int i = 1; i <= 5; ++i) {
    const std::string name = "http_20250101_09000" + std::to_string(i) + "_000_1.bon";
    Place("", name, "S,1\r\n");
    ExpectSameAnswers("queued " + name);
    fs::rename(scan() / name, scan() / "BonWORK" / name);
    ExpectSameAnswers("taken " + name);
    const bool ok = i % 2 == 1;
    if (ok) Place("BonANSWER", name, "CommandName=close_fiscal_receipt\r\nNumber=" + std::to_string(i) + "\r\n");
    fs::rename(scan() / "BonWORK" / name, scan() / (ok ? "BonOK" : "BonERR") / name);
    ExpectSameAnswers("done " + name);
  }
}

// Random changes of every kind the folders see, with the names that test
// the order: case, a name that is the start of another, names not of the
// service.
TEST_F(JobIndexTest, RandomChangesByHandKeepTheSameAnswers) {
  const std::vector<std::string> names = {
      "http_20250101_080000_000_1.bon", "http_20250101_080000_000_2.bon", "HTTP_20250101_080000_000_3.BON",
      "http_20250101_080000_000_4.bon", "http_20250101_080000_000_4.bon.bon", "http_20250101_080000_000_4.bonx.bon",
      "http_x.bon", "Http_y.Bon", "receipt.bon", "http_20250101_080000_000_5.txt", "http_.bon",
      "http_20250102_000000_000_9.bon"};
  const std::vector<std::string> texts = {"S,1\r\n", "#Lipsa hartie\r\n", "", "CommandName=reports\r\nA=1\r\n"};
  std::mt19937 random(20250101);
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
  index_.Start(scan());
  ASSERT_TRUE(index_.WaitReady(scan(), kPatience));
  for (int step = 0; step < 400; ++step) {
    const std::string name = names[pick(names.size())];
    const std::string from = kFolders[pick(5)];
    const std::string to = kFolders[pick(5)];
    std::error_code ec;
    std::string what;
    switch (pick(3)) {
      case 0:
        Place(from, name, texts[pick(texts.size())]);
        what = "placed " + from + "/" + name;
        break;
      case 1:
        fs::remove(scan() / from / name, ec);
        what = "removed " + from + "/" + name;
        break;
      default:
        fs::rename(scan() / from / name, scan() / to / name, ec);
        what = "moved " + from + "/" + name + " to " + to;
        break;
    }
    ExpectSameAnswers("step " + std::to_string(step) + ": " + what);
    if (HasFailure()) return;
  }
}

TEST_F(JobIndexTest, ASubfolderReplacedIsReadAgain) {
  Place("BonOK", "http_1_a.bon", "S,1\r\n");
  index_.Start(scan());
  ASSERT_TRUE(index_.WaitReady(scan(), kPatience));
  fs::remove_all(scan() / "BonOK");
  fs::create_directories(scan() / "BonOK");
  Place("BonOK", "http_1_b.bon", "S,1\r\n");
  Place("BonERR", "http_1_c.bon", "#x\r\n");
  ExpectSameAnswers("while it is read again", false);
  ASSERT_TRUE(index_.WaitReady(scan(), kPatience));
  ExpectSameAnswers("read again");
  Place("BonOK", "http_1_d.bon", "S,1\r\n");
  ExpectSameAnswers("followed again");
}

// Two spellings of one name: the folders' listing order decides, so the
// answers are read from the folders while both exist.
TEST_F(JobIndexTest, TwoSpellingsOfOneNameAreAnsweredFromTheFolders) {
  index_.Start(scan());
  ASSERT_TRUE(index_.WaitReady(scan(), kPatience));
  Place("BonOK", "http_1_a.bon", "S,1\r\n");
  Place("BonERR", "HTTP_1_A.bon", "#x\r\n");
  ExpectSameAnswers("both spellings", false);
}

TEST_F(JobIndexTest, AnotherScanFolderIsAnsweredFromItsFoldersUntilItIsIndexed) {
  TempDir other;
  for (const char* folder : kFolders) fs::create_directories(other.path() / folder);
  other.Write("BonOK/http_2_a.bon", "S,1\r\n");
  index_.Start(scan());
  ASSERT_TRUE(index_.WaitReady(scan(), kPatience));
  EXPECT_EQ(Joined(index_.LatestJobs(other.path(), 10)), Joined(LatestJobs(other.path(), 10)));
  ASSERT_TRUE(index_.WaitReady(other.path(), kPatience));
  EXPECT_EQ(Joined(index_.LatestJobs(other.path(), 10)), Joined(LatestJobs(other.path(), 10)));
  EXPECT_FALSE(index_.Ready(scan()));
}

}  // namespace
}  // namespace tarvo
