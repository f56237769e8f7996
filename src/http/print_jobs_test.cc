// Job files of the print service on a real folder: ids, queuing, and the
// states read back from where the scan loop left each file.
#include "http/print_jobs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "common/temp_dir.h"
#include "common/testing/shared_group.h"
#include "config/testing/settings_home.h"
#include "common/text.h"
#include "config/settings.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// Exercises the job functions of print_jobs.h against a real scan folder inside a temporary
// settings home. The fixture loads the settings, creates the scan folder with its BonOK, BonERR,
// BonANSWER and BonWORK subfolders, and points the ScanFolder setting at it with a trailing slash.
// Tests then either queue jobs through QueueFPrintLines, in one case from several threads at once,
// or drop files with Put where the scan loop would leave them. They then check what LookUpJob,
// LatestJobs, FindLastReceipt and the answer helpers report for each arrangement.
class PrintJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A failed load ends SetUp with a fatal failure, and gtest then skips the test body.
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    scan_ = home_.path() / "Bonuri";
    // BonWORK holds a job while it is being printed, which LookUpJob reports as "processing".
    for (const char* sub : {"BonOK", "BonERR", "BonANSWER", "BonWORK"}) fs::create_directories(scan_ / sub);
    // The trailing slash means every test reads a setting whose slash ReadScanFolder has to strip.
    Settings::Find("ScanFolder")->SetValue(scan_.string() + "/");
  }
  // Binary mode keeps the CR LF in the text exactly as written. An existing file is overwritten.
  void Put(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
  }

  testing::SettingsHome home_;
  fs::path scan_;
};

TEST(SafeJobName, KeepsEveryIdInsideTheFolder) {
  struct Case {
    const char* id;
    const char* name;
  };
  // Blanks are trimmed and separators and reserved characters become "_". Dots stay, so ".."
  // survives, but it can no longer climb because the slash next to it is gone.
  const Case cases[] = {
      {" http_20261213_101010_001_7 ", "http_20261213_101010_001_7"},
      {"../settings.ini", ".._settings.ini"},
      {"..\\..\\etc\\passwd", ".._.._etc_passwd"},
      {"a:b*c?d\"e<f>g|h/i", "a_b_c_d_e_f_g_h_i"},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeJobName(c.id), c.name) << c.id;
}

// Eight threads each queue 150 jobs, 1200 in all. Because QueueFPrintLines may replace an id, the
// set holds the final ids, and 1200 distinct entries prove that no two jobs shared one.
TEST_F(PrintJobsTest, QueuedJobsGetDistinctIdsUnderLoadAndNoHalfWrittenFile) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 150;
  std::mutex mutex;
  std::set<std::string> ids;
  std::vector<std::string> errors;
  std::vector<std::thread> threads;
  const std::vector<std::string> lines = {"S,1,______,_,__;Paine;1.00;1.000;1;1;1;0;0;", "T,1,______,_,__;0;;;;;"};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string id = NewJobId();
        fs::path queued;
        std::string error;
        bool ok = QueueFPrintLines(&lines, id, queued, error);
        // Only the shared containers are locked. The queuing itself runs unlocked, so the threads
        // really race on creating files.
        std::lock_guard lock(mutex);
        if (!ok) errors.push_back(error);
        ids.insert(id);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // gtest evaluates the streamed message only when the check fails, so errors.front() is reached
  // only when errors is non-empty.
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads * kPerThread));
  size_t jobs = 0;
  // The iterator does not descend into the state folders. Only regular files count, and every one
  // must end in ".bon", so no ".tmp" file may be left behind.
  for (const auto& entry : fs::directory_iterator(scan_)) {
    if (!entry.is_regular_file()) continue;
    EXPECT_EQ(entry.path().extension(), ".bon") << entry.path();
    ++jobs;
  }
  EXPECT_EQ(jobs, ids.size());
  // The smallest id in the set is read back: each line, the last one included, must end in CR LF.
  std::ifstream first(scan_ / (*ids.begin() + ".bon"), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, lines[0] + "\r\n" + lines[1] + "\r\n");
}

TEST_F(PrintJobsTest, QueueRefusals) {
  std::vector<std::string> none;
  std::string id = NewJobId();
  fs::path queued;
  std::string error;
  EXPECT_FALSE(QueueFPrintLines(nullptr, id, queued, error));
  EXPECT_EQ(error, "FPrintLines is NULL");
  EXPECT_FALSE(QueueFPrintLines(&none, id, queued, error));
  EXPECT_EQ(error, "No FPrint commands to queue");
  std::vector<std::string> one = {"X,1,______,_,__;"};
  // A setting of blanks only counts as empty once trimmed.
  Settings::Find("ScanFolder")->SetValue("  ");
  EXPECT_FALSE(QueueFPrintLines(&one, id, queued, error));
  EXPECT_EQ(error, "ScanFolder setting is empty");
  Settings::Find("ScanFolder")->SetValue((home_.path() / "gone").string());
  EXPECT_FALSE(QueueFPrintLines(&one, id, queued, error));
  EXPECT_EQ(error, "ScanFolder does not exist: " + (home_.path() / "gone").string());
  // A taken name gets a new id instead of overwriting the job that has it.
  Settings::Find("ScanFolder")->SetValue(scan_.string());
  // The taken name sits in BonOK, not in the scan folder itself, so a name already used by a
  // printed job must also trigger a new id.
  Put(scan_ / "BonOK" / "http_taken.bon", "printed before\r\n");
  id = "http_taken";
  ASSERT_TRUE(QueueFPrintLines(&one, id, queued, error)) << error;
  EXPECT_NE(id, "http_taken");
  // The job is published at the top of the scan folder under the new id.
  EXPECT_EQ(queued, scan_ / (id + ".bon"));
}

TEST_F(PrintJobsTest, StateOfOneJobFollowsTheFolderThatHoldsIt) {
  const std::string answer = "[Answer]\r\nCommandName=Receipt Close\r\nSlipNumber=12\r\n";
  struct Case {
    const char* what;
    // An empty folder name puts the file directly in the scan folder.
    std::vector<std::pair<std::string, std::string>> files;  // folder ("" = scan), content
    const char* status;
    const char* result;
  };
  const Case cases[] = {
      {"queued", {{"", "S,...\r\n"}}, "queued", "{}"},
      {"printing", {{"BonWORK", "S,...\r\n"}}, "processing", "{}"},
      {"answer only", {{"BonANSWER", answer}}, "processing",
       R"({"type":"receipt","CommandName":"Receipt Close","SlipNumber":"12"})"},
      {"printed", {{"BonOK", "S,...\r\n"}, {"BonANSWER", answer}}, "printed",
       R"({"type":"receipt","CommandName":"Receipt Close","SlipNumber":"12"})"},
      {"failed wins", {{"BonOK", "S\r\n"}, {"BonERR", "S,...\r\n#Hartie lipsa\r\n"}}, "failed", "{}"},
      {"nowhere", {}, "not_found", "{}"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own well-formed id, suffixes 0 to 5, so files from earlier cases never
    // mix in. "failed wins" is suffix 4, which is read back below.
    std::string id = "http_20261213_101010_001_" + std::to_string(n++);
    for (const auto& [folder, text] : c.files) Put(scan_ / folder / (id + ".bon"), text);
    JobLookup job = LookUpJob(scan_, id);
    EXPECT_EQ(job.status, c.status) << c.what;
    EXPECT_EQ(job.result, c.result) << c.what;
    // The same state must come back when the caller adds the ".bon" extension.
    EXPECT_EQ(LookUpJob(scan_, id + ".bon").status, c.status) << c.what << " with its extension";
  }
  // The failure text is the "#" line of the BonERR file.
  EXPECT_EQ(LookUpJob(scan_, "http_20261213_101010_001_4").failure, "#Hartie lipsa");
  // An id that climbs out of the folder finds nothing, even when the file exists.
  Put(home_.path() / "outside.bon", "secret\r\n");
  // "../outside" is not an issued id, so nothing is looked up. The id reported back is still the
  // cleaned one.
  EXPECT_EQ(LookUpJob(scan_, "../outside").status, "not_found");
  EXPECT_EQ(LookUpJob(scan_, "../outside").job_id, ".._outside");
}

// Files dropped into the folders by hand are not jobs of the service: the
// status of one job never reads them, whatever their name.
TEST_F(PrintJobsTest, OnlyIdsTheServiceIssuesAreLookedUp) {
  // Every id that NewJobId produces must pass the shape check.
  const std::string issued = NewJobId();
  EXPECT_TRUE(IsIssuedJobId(issued)) << issued;
  struct Case {
    std::string id;
    bool issued;
  };
  // Among the rejected ids: an upper-case prefix, an empty number, a leading zero ("07"), a number
  // above 99999, a two-digit millisecond field, a letter in the date, a dash as separator, another
  // extension and a trailing letter.
  const Case cases[] = {
      {issued, true},
      {"http_20261213_101010_001_7", true},
      {"http_20261213_101010_001_0", true},
      {"http_20261213_101010_001_99999", true},
      {"http_20261213_101010_001_7.bon", true},
      {"http_20261213_101010_001_7.BON", true},
      {"parola", false},
      {"settings.ini", false},
      {"http_case_1", false},
      {"http_", false},
      {"HTTP_20261213_101010_001_7", false},
      {"http_20261213_101010_001_", false},
      {"http_20261213_101010_001_07", false},
      {"http_20261213_101010_001_100000", false},
      {"http_20261213_101010_01_7", false},
      {"http_2026121a_101010_001_7", false},
      {"http_20261213-101010_001_7", false},
      {"http_20261213_101010_001_7.txt", false},
      {"http_20261213_101010_001_7x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsIssuedJobId(c.id), c.issued) << c.id;
    // The extension is added only when missing, so the ".bon" and ".BON" cases are not doubled.
    const std::string name = EndsWith(ToLowerAscii(c.id), ".bon") ? c.id : c.id + ".bon";
    // The file holds a "#" line, so the failure text would be non-empty if the lookup read it. It
    // must be read only for issued ids.
    Put(scan_ / "BonERR" / name, "[Brannic]\r\n#SMTP_PASSWORD=Parola-Secreta\r\n");
    const JobLookup job = LookUpJob(scan_, c.id);
    EXPECT_EQ(job.status, c.issued ? "failed" : "not_found") << c.id;
    EXPECT_EQ(job.failure.empty(), !c.issued) << c.id;
    EXPECT_EQ(job.result, "{}") << c.id;
    // Each file is removed so the next case starts with an empty BonERR.
    fs::remove(scan_ / "BonERR" / name);
  }
}

// The point of sale reads its job files through the scan folder's group.
TEST_F(PrintJobsTest, AQueuedJobIsForTheScanFoldersGroupOnly) {
  testing::NoUmask no_umask;
  // chown with owner -1 changes only the group. Moving the folder to another group, when one can
  // be given, shows that the job takes the folder's group and not the process's.
  if (std::optional<gid_t> other = testing::GivableOtherGroup()) {
    ASSERT_EQ(::chown(scan_.c_str(), static_cast<uid_t>(-1), *other), 0);
  }
  const std::vector<std::string> lines = {"X,1,______,_,__;"};
  std::string id = NewJobId(), error;
  fs::path queued;
  ASSERT_TRUE(QueueFPrintLines(&lines, id, queued, error)) << error;
  // The queued file must be readable and writable by its owner, readable by the folder's group,
  // and closed to everyone else.
  EXPECT_EQ(testing::AccessOf(queued), (testing::Access{0640, testing::AccessOf(scan_).group}));
}

// Precedence differs from LookUpJob. A queued file outranks its own answer, and an answer alone
// reads "answer_available". The upper-case "HTTP_" name is listed with its own spelling, while
// "other.bon" is not a job. Ordered by name ignoring case, newest first, the list is 4, 3, 2, 1.
TEST_F(PrintJobsTest, LatestJobsNewestFirstWithTheirOwnPrecedence) {
  Put(scan_ / "http_20261201_000000_000_1.bon", "S\r\n");
  Put(scan_ / "BonANSWER" / "http_20261201_000000_000_1.bon", "CommandName=x\r\n");  // queued outranks
  Put(scan_ / "BonANSWER" / "http_20261202_000000_000_2.bon", "CommandName=reports\r\n");
  Put(scan_ / "BonERR" / "HTTP_20261203_000000_000_3.bon", "S\r\n#Eroare\r\n");
  Put(scan_ / "BonOK" / "http_20261204_000000_000_4.bon", "S\r\n");
  Put(scan_ / "BonOK" / "other.bon", "not a job of the service\r\n");
  std::vector<std::string> jobs = LatestJobs(scan_, 10);
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0], R"({"job_id":"http_20261204_000000_000_4","status":"printed","result":{}})");
  EXPECT_EQ(jobs[1],
            R"({"job_id":"HTTP_20261203_000000_000_3","status":"failed","result":{},"error":{"code":"PRINT_FAILED","message":"#Eroare"}})");
  // A CommandName of "reports" gives the type "report".
  EXPECT_EQ(jobs[2], R"({"job_id":"http_20261202_000000_000_2","status":"answer_available","result":{"type":"report","CommandName":"reports"}})");
  EXPECT_EQ(jobs[3], R"({"job_id":"http_20261201_000000_000_1","status":"queued","result":{}})");
  EXPECT_EQ(LatestJobs(scan_, 1).size(), 1u);
}

TEST_F(PrintJobsTest, LastReceiptIsTheNewestCompletedJob) {
  // Empty folders give no receipt at all.
  EXPECT_FALSE(FindLastReceipt(scan_).has_value());
  Put(scan_ / "BonOK" / "http_20261201_000000_000_1.bon", "S\r\n");
  Put(scan_ / "BonANSWER" / "http_20261201_000000_000_1.bon", "CommandName=Receipt\r\nNr=3\r\n");
  // This job has the greatest name, but it is still queued, so job 1 remains the last receipt.
  Put(scan_ / "http_20261209_000000_000_9.bon", "S\r\n");  // queued: not completed
  auto last = FindLastReceipt(scan_);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->job_id, "http_20261201_000000_000_1");
  EXPECT_FALSE(last->failed);
  EXPECT_TRUE(last->has_answer);
  EXPECT_EQ(last->result, R"({"type":"receipt","CommandName":"Receipt","Nr":"3"})");
  // In both folders it counts as failed; with no "#" line the last five lines tell why.
  Put(scan_ / "BonOK" / "http_20261202_000000_000_2.bon", "S\r\n");
  // With no "#" line, the last five lines are "3", "", "4", "5", "6". The empty one is dropped and
  // the rest are joined with LF.
  Put(scan_ / "BonERR" / "http_20261202_000000_000_2.bon", "1\r\n2\r\n3\r\n\r\n4\r\n5\r\n6\r\n");
  last = FindLastReceipt(scan_);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->job_id, "http_20261202_000000_000_2");
  EXPECT_TRUE(last->failed);
  EXPECT_EQ(last->failure, "3\n4\n5\n6");
}

TEST_F(PrintJobsTest, AnswerFilePairsAndTheirObject) {
  // The section line and "NoEquals" have no usable pair, and "=novalue" has no name. A repeated
  // name in any case replaces the earlier value but keeps its first spelling ("Total":"2"), and an
  // empty value removes the pair ("Gone"). "type" from the file is dropped, and quotes and
  // backslashes are escaped.
  Put(scan_ / "a.bon",
      "[Answer]\r\n CommandName = Reports \r\nNoEquals\r\n=novalue\r\nTotal=1\r\ntotal=2\r\nGone=x\r\ngone=\r\n"
      "type=hidden\r\nText=a\"b\\c\r\n");
  auto pairs = ParseAnswerFile(scan_ / "a.bon");
  ASSERT_TRUE(pairs.has_value());
  EXPECT_EQ(AnswerToJson(*pairs), R"({"type":"report","CommandName":"Reports","Total":"2","Text":"a\"b\\c"})");
  // A missing file gives no value, not an empty list of pairs.
  EXPECT_FALSE(ParseAnswerFile(scan_ / "missing.bon").has_value());
  struct Case {
    const char* command_name;
    const char* type;
  };
  // The type follows CommandName: "Fiscal receipt" gives receipt, "Diagnostics" gives command, and
  // no CommandName gives unknown. Only the leading "type" member is checked.
  for (Case c : {Case{"Fiscal receipt", "receipt"}, Case{"Diagnostics", "command"}, Case{"", "unknown"}}) {
    AnswerPairs one;
    if (*c.command_name != '\0') one.emplace_back("CommandName", c.command_name);
    std::string type_member = std::string(R"({"type":")") + c.type + "\"";
    EXPECT_EQ(AnswerToJson(one).rfind(type_member, 0), 0u) << c.command_name;
  }
}

}  // namespace
}  // namespace tarvo
