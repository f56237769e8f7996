/*
 * Tests the idempotency store against its file: which keys CheckKey accepts, records read back
 * after a restart and expiring after 24 hours, a torn last line, compaction on load, and two Holds
 * on one key taking turns. Each test works in a fresh temporary folder and moves the store's clock
 * by hand.
 */
#include "http/idempotency_keys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

// 64 characters, the length Load requires of a digest.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

class IdempotencyKeysTest : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return home_.path() / "keys.log"; }

  // A fresh store on the same file, as after a restart, with the clock at `now`.
  std::unique_ptr<IdempotencyKeys> Reopen(int64_t now) {
    // A fixed clock makes every record made through this store carry the same timestamp `now`.
    auto keys = std::make_unique<IdempotencyKeys>(File());
    keys->SetClockForTesting([now] { return now; });
    std::string error;
    EXPECT_TRUE(keys->Load(error)) << error;
    return keys;
  }

  static std::optional<IdempotencyRecord> Find(IdempotencyKeys& keys, const std::string& key) {
    // The Hold lasts only as long as this call, so a later Hold of the same key does not wait.
    IdempotencyKeys::Hold hold(keys, key);
    return hold.Find();
  }

  static void Record(IdempotencyKeys& keys, const std::string& key, const std::string& job) {
    IdempotencyKeys::Hold hold(keys, key);
    std::string error;
    ASSERT_TRUE(hold.Record(job, kDigestA, error)) << error;
  }

  TempDir home_;
};

TEST_F(IdempotencyKeysTest, AcceptsPrintableAsciiKeysOnly) {
  const struct {
    std::string key;
    bool ok;
  } cases[] = {
      {"6f1c2e0a-3b7d-4c59-9a51-0d2f6b8e4c11", true},
      {"sale 2026/12/13 #42", true},
      {std::string(255, 'k'), true},
      {"", false},
      {std::string(256, 'k'), false},
      {"line\nbreak", false},
      {"tab\tinside", false},
      {"vanzare-\xC8\x99", false},  // UTF-8 letter
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(IdempotencyKeys::CheckKey(c.key, error), c.ok) << c.key;
    EXPECT_EQ(error.empty(), c.ok) << c.key;
  }
}

TEST_F(IdempotencyKeysTest, RecordsSurviveARestartForADayThenAreForgotten) {
  // 23 hours later the record is 82800 seconds old and live; at 24 h + 1 s it is 86401 seconds
  // old, past the 86400 limit.
  const int64_t start = 1'800'000'000;
  {
    auto keys = Reopen(start);
    Record(*keys, "k1", "http_1");
    Record(*keys, "k2", "http_2");
    IdempotencyKeys::Hold hold(*keys, "k2");
    // The F line follows k2's K line in the file, so the replay after the restart erases k2.
    hold.Forget();
  }
  auto next_day = Reopen(start + 23 * 3600);
  ASSERT_TRUE(Find(*next_day, "k1"));
  EXPECT_EQ(Find(*next_day, "k1")->job_id, "http_1");
  EXPECT_EQ(Find(*next_day, "k1")->body_digest, kDigestA);
  EXPECT_FALSE(Find(*next_day, "k2"));

  auto later = Reopen(start + 24 * 3600 + 1);
  EXPECT_FALSE(Find(*later, "k1"));
  EXPECT_EQ(later->Size(), 0u);
}

TEST_F(IdempotencyKeysTest, ALineCutShortByACrashIsSkippedAndTheRestKept) {
  {
    auto keys = Reopen(1000);
    Record(*keys, "first", "http_1");
  }
  // Leaves "K\t1000\t" plus 20 digest characters; the next write's leading newline makes it a line
  // of its own.
  std::ofstream(File(), std::ios::app) << "K\t1000\t" << kDigestB.substr(0, 20);  // no newline: cut mid-write
  // That torn line splits into only two parts and is skipped, while this complete line after it
  // still loads.
  std::ofstream(File(), std::ios::app) << "\nK\t1001\t" << kDigestB << "\thttp_3\tthird\n";
  auto keys = Reopen(1002);
  EXPECT_EQ(Find(*keys, "first")->job_id, "http_1");
  EXPECT_EQ(Find(*keys, "third")->job_id, "http_3");
  EXPECT_EQ(keys->Size(), 2u);
}

TEST_F(IdempotencyKeysTest, AFileOfForgottenKeysIsCompactedOnLoad) {
  {
    auto keys = Reopen(5000);
    // Each round appends a K and an F line: 200 lines plus the one for "kept", 201 in all.
    for (int i = 0; i < 100; ++i) {
      IdempotencyKeys::Hold hold(*keys, "gone" + std::to_string(i));
      std::string error;
      ASSERT_TRUE(hold.Record("http_x", kDigestA, error));
      hold.Forget();
    }
    Record(*keys, "kept", "http_kept");
  }
  const auto before = std::filesystem::file_size(File());
  auto keys = Reopen(5001);
  // 201 lines exceed 2 * 1 + 64 = 66, so Load rewrites the file to the single "kept" line.
  EXPECT_LT(std::filesystem::file_size(File()), before / 50);
  EXPECT_EQ(Find(*keys, "kept")->job_id, "http_kept");
  // The compacted file replays to the same single record.
  EXPECT_EQ(Reopen(5002)->Size(), 1u);
}

TEST_F(IdempotencyKeysTest, ASecondHoldOfTheSameKeyWaitsForTheFirst) {
  IdempotencyKeys keys(File());
  std::atomic<bool> first_released{false};
  std::atomic<bool> second_saw_record{false};
  std::thread second;
  {
    IdempotencyKeys::Hold first(keys, "same");
    // This thread blocks in the Hold constructor until `first` is destroyed at the end of the
    // enclosing block.
    second = std::thread([&] {
      IdempotencyKeys::Hold hold(keys, "same");
      EXPECT_TRUE(first_released.load());
      second_saw_record = hold.Find().has_value();
    });
    {
      IdempotencyKeys::Hold other(keys, "other");  // another key is not held up
    }
    // Gives the second thread time to start waiting before the record is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string error;
    ASSERT_TRUE(first.Record("http_1", kDigestA, error));
    // Set before `first` is destroyed, so the waiting thread must see it as true.
    first_released = true;
  }
  second.join();
  // The second Hold sees the record the first one wrote.
  EXPECT_TRUE(second_saw_record);
}

TEST_F(IdempotencyKeysTest, ARecordThatCannotBeWrittenIsNotKept) {
  // Opening a folder for writing fails, so Append returns false.
  std::filesystem::create_directory(File());  // the record file's place is taken by a folder
  IdempotencyKeys keys(File());
  IdempotencyKeys::Hold hold(keys, "k");
  std::string error;
  EXPECT_FALSE(hold.Record("http_1", kDigestA, error));
  // The reason names the file it could not open.
  EXPECT_NE(error.find("keys.log"), std::string::npos) << error;
  // Record changes the map only after a successful append, so nothing is found.
  EXPECT_FALSE(hold.Find());
}

}  // namespace
}  // namespace tarvo
