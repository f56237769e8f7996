/*
 * Tests DUKOperations end to end against a local UpdateService that serves files from its root and
 * logs the requests it gets. Archives are built by RarWriter and signed with a test SigningKey.
 * RunUpdate runs the update on the test thread and collects the journal lines under a mutex. The
 * tests then check those lines, which paths were requested, what landed in DUK and what duk.ini
 * holds. The cases are a partial update followed by a current run, failures that leave duk.ini
 * unchanged and touch nothing outside DUK, a missing public key, extraction waiting on the folder
 * lock, and cancelling a stuck download.
 */
#include "update/duk_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "common/temp_dir.h"
#include "export/duk_folder.h"
#include "common/testing/main_loop_thread.h"
#include "update/testing/rar_writer.h"
#include "update/testing/update_rig.h"
#include "update/update_workers.h"

namespace tarvo {
namespace {

using testing::RarEntry;

// One journal line; the defaulted equality and the printer below let gtest compare and show whole
// vectors of them.
struct Line {
  std::string text;
  int kind;
  bool operator==(const Line&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Line& line) { return out << line.kind << ":" << line.text; }

class DukOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port of 0 means the service never started, and every later request would fail.
    ASSERT_NE(service_.Port(), 0) << "the update service stand-in did not start";
    ASSERT_FALSE(key_.PublicKey().empty());
  }

  // An archive served at /services/DUK/NAME, signed unless told otherwise.
  void ServeArchive(const std::string& name, const std::vector<RarEntry>& entries, bool sign = true) {
    // Serve returns the served file's path with empty content, and the archive is written over it;
    // with sign false the file is served with whatever signature is already beside it.
    std::filesystem::path file = service_.Serve("services/DUK/" + name, "");
    testing::RarWriter::Write(file, entries);
    if (sign) {
      ASSERT_TRUE(key_.Sign(file));
    }
  }
  void ServeVersions(const std::string& text) { service_.Serve("services/DUK/DUK.versions", text); }
  void WriteDukIni(const std::string& text) { std::ofstream(DukVersionsFile(home_.path())) << text; }
  std::string DukIni() const { return testing::ReadFileText(DukVersionsFile(home_.path())); }

  // The "-" default picks the fixture's key, so that an explicit "" can reach the missing-key
  // path. No workers are set, so nothing cancels this run.
  bool RunUpdate(std::string key = "-") {
    DukUpdate update;
    update.home = home_.path();
    update.base_url = service_.BaseUrl();
    update.public_key = key == "-" ? key_.PublicKey() : key;
    update.journal = [this](const std::string& text, int kind) {
      std::lock_guard lock(mutex_);
      lines_.push_back({text, kind});
    };
    return DUKOperations::Run(update);
  }
  std::vector<Line> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool Requested(const std::string& path) const {
    // Matches a whole "GET path" line in the request log.
    return service_.Requests().find("GET " + path + "\n") != std::string::npos;
  }

  testing::UpdateService service_;
  testing::SigningKey key_;
  TempDir home_;
  std::mutex mutex_;
  std::vector<Line> lines_;
};

TEST_F(DukOperationsTest, OnlyTheChangedComponentIsDownloadedExtractedAndRecorded) {
  // Local jre 5 equals the served 5, and tool 6 differs from 7, so only tool.rar is fetched;
  // jre.rar is served but never requested and no jre folder appears.
  WriteDukIni("[DUK]\nDUK_jre=5\nDUK_tool=6\n");
  ServeVersions("DUK_jre=5\r\nDUK_tool=7\r\n");
  ServeArchive("jre.rar", {{RarEntry::kFile, "jre/bin/java", "old runtime"}});
  ServeArchive("tool.rar", {{RarEntry::kFolder, "lib", ""},
                            {RarEntry::kFile, "lib/duk.jar", "library"},
                            {RarEntry::kFile, "DUKIntegrator.jar", "tool 7"}});
  ASSERT_TRUE(RunUpdate());
  EXPECT_EQ(Lines(), (std::vector<Line>{{"Getting server verions", kDukProgress},
                                        {"Building List of Files to download", kDukProgress},
                                        {"Downloading tool.rar", kDukProgress},
                                        {"Extracting tool.rar", kDukProgress},
                                        {"DUK is up to date", kDukUpToDate}}));
  EXPECT_FALSE(Requested("/services/DUK/jre.rar"));
  EXPECT_TRUE(Requested("/services/DUK/tool.rar"));
  EXPECT_EQ(testing::ReadFileText(DukIntegratorJar(home_.path())), "tool 7");
  EXPECT_EQ(testing::ReadFileText(DukFolder(home_.path()) / "lib/duk.jar"), "library");
  EXPECT_FALSE(std::filesystem::exists(DukFolder(home_.path()) / "jre"));
  // The ini library writes pairs as "key = value" on save, unlike the hand-written file above.
  EXPECT_NE(DukIni().find("DUK_jre = 5"), std::string::npos) << DukIni();
  EXPECT_NE(DukIni().find("DUK_tool = 7"), std::string::npos) << DukIni();

  // A second run finds everything current.
  lines_.clear();
  ASSERT_TRUE(RunUpdate());
  EXPECT_EQ(Lines().back(), (Line{"DUK is up to date", kDukUpToDate}));
  // Three lines: versions, list and up to date, since no version differs any more.
  EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(DukOperationsTest, AFailureStopsTheRunAndLeavesDukIniAsItWas) {
  // `serve` sets up the server for the case, `failure` is a substring expected in the last journal
  // line, and `downloads` says whether tool.rar must have been requested.
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string failure;
    bool downloads;
  } cases[] = {
      {"an entry that is no DUK file", [&] { ServeVersions("DUK_tool=7\r\nJava=8\r\n"); },
       "GetOnlineVersions: Java=8 does not look like a DUK_FILE", false},
      {"an empty list", [&] { ServeVersions("\r\n"); }, "GetOnlineVersions: list of files is empty", false},
      {"an archive name leading out of DUK/temp",
       [&] {
         // The parse refuses the whole list, so the valid tool.rar is never requested.
         ServeVersions("DUK_tool=7\r\nDUK_../../canary=1\r\n");
         ServeArchive("tool.rar", {{RarEntry::kFile, "DUKIntegrator.jar", "tool 7"}});
       },
       "GetOnlineVersions: DUK_../../canary=1 does not name a plain archive file", false},
      {"an absolute archive name",
       [&] {
         ServeVersions("DUK_tool=7\r\nDUK_" + (home_.path() / "canary").string() + "=1\r\n");
         ServeArchive("tool.rar", {{RarEntry::kFile, "DUKIntegrator.jar", "tool 7"}});
       },
       "does not name a plain archive file", false},
      {"no versions file", [&] { std::filesystem::remove(service_.Root() / "services/DUK/DUK.versions"); },
       "Download Versions Error: ", false},
      {"an archive leaving DUK (the first one extracted, the second refused)",
       [&] {
         // tool.rar extracts first and evil.rar is refused; DUK keeps tool's jar while duk.ini
         // still says 6.
         ServeVersions("DUK_tool=7\r\nDUK_evil=1\r\n");
         ServeArchive("tool.rar", {{RarEntry::kFile, "DUKIntegrator.jar", "tool 7"}});
         ServeArchive("evil.rar", {{RarEntry::kFile, "../evil.txt", "x"}});
       },
       "ErrorExtracting Archive", true},
      {"a tampered archive",
       [&] {
         ServeVersions("DUK_tool=7\r\n");
         ServeArchive("tool.rar", {{RarEntry::kFile, "DUKIntegrator.jar", "tool 7"}});
         // Serves an unsigned "tool 8" archive over the signed one, so the signature made for
         // "tool 7" no longer matches.
         ServeArchive("tool.rar", {{RarEntry::kFile, "DUKIntegrator.jar", "tool 8"}}, false);
       },
       "Semnatura nu corespunde", true},
      {"an unsigned archive",
       [&] {
         ServeVersions("DUK_tool=7\r\n");
         ServeArchive("tool.rar", {{RarEntry::kFile, "DUKIntegrator.jar", "tool 7"}}, false);
         // Without the .sig file the archive download succeeds and the signature request then
         // fails with 404.
         std::filesystem::remove(service_.Root() / "services/DUK/tool.rar.sig");
       },
       "404", true},
  };
  // Where the names above lead: nothing there may be deleted or written.
  const std::filesystem::path canary = home_.path() / "canary.rar";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same state: canary rewritten, DUK removed, duk.ini at tool 6 and
    // an empty request log.
    std::ofstream(canary) << "the operator's file";
    std::filesystem::remove_all(home_.path() / "DUK");
    WriteDukIni("[DUK]\nDUK_tool=6\n");
    std::filesystem::remove(service_.Root() / "requests.log");
    lines_.clear();
    c.serve();
    EXPECT_FALSE(RunUpdate());
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Lines().back().kind, kDukFailed);
    EXPECT_NE(Lines().back().text.find(c.failure), std::string::npos) << Lines().back().text;
    EXPECT_EQ(DukIni(), "[DUK]\nDUK_tool=6\n");
    // Compares whether tool.rar was requested with what the case expects.
    EXPECT_EQ(service_.Requests().find("GET /services/DUK/tool.rar") != std::string::npos, c.downloads);
    EXPECT_FALSE(std::filesystem::exists(home_.path() / "evil.txt"));
    EXPECT_EQ(testing::ReadFileText(canary), "the operator's file");
    // No request may name the canary, whichever case ran.
    EXPECT_EQ(service_.Requests().find("canary"), std::string::npos) << service_.Requests();
    if (std::string(c.what).find("tampered") != std::string::npos) {
      EXPECT_FALSE(std::filesystem::exists(DukIntegratorJar(home_.path()))) << "nothing unverified is extracted";
    }
  }
}

TEST_F(DukOperationsTest, WithoutAPublicKeyNothingIsDownloaded) {
  ServeVersions("DUK_tool=7\r\n");
  ServeArchive("tool.rar", {{RarEntry::kFile, "DUKIntegrator.jar", "tool 7"}});
  // Versions are fetched and compared, then the run stops before any archive request, and duk.ini
  // is never created because nothing is recorded.
  EXPECT_FALSE(RunUpdate(""));
  EXPECT_NE(Lines().back().text.find("UPDATEPUBLICKEY"), std::string::npos);
  EXPECT_FALSE(Requested("/services/DUK/tool.rar"));
  EXPECT_FALSE(std::filesystem::exists(DukVersionsFile(home_.path())));
}

// The download goes into temp while the validation tool has the folder; only
// the extraction waits for it.
TEST_F(DukOperationsTest, DownloadsWhileTheValidationToolHasTheFolderAndExtractsAfter) {
  ServeVersions("DUK_tool=7\r\n");
  ServeArchive("tool.rar", {{RarEntry::kFile, "DUKIntegrator.jar", "tool 7"}});
  // The test holds the folder's lock as the validation tool would while it runs.
  std::unique_lock tool(DukFolderMutex());
  std::atomic<bool> done{false};
  std::thread updater([&] {
    RunUpdate();
    done = true;
  });
  const std::filesystem::path signature = DukTempFolder(home_.path()) / "tool.rar.sig";
  // The signature is the second download, so its presence means both downloads finished while the
  // lock was held.
  const bool downloaded = testing::WaitUntil([&] { return std::filesystem::exists(signature); });
  // Gives the updater 300 ms to pass the lock wait, so a wrong extraction would show up in the
  // checks below.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(done);
  EXPECT_EQ(Lines().back(), (Line{"Downloading tool.rar", kDukProgress})) << "nothing extracted while the tool runs";
  EXPECT_FALSE(std::filesystem::exists(DukIntegratorJar(home_.path())));
  tool.unlock();
  updater.join();
  // Checked after the join so that the updater thread is finished whatever the outcome.
  EXPECT_TRUE(downloaded) << "the download waited for the tool";
  EXPECT_EQ(Lines().back(), (Line{"DUK is up to date", kDukUpToDate}));
  EXPECT_EQ(testing::ReadFileText(DukIntegratorJar(home_.path())), "tool 7");
}

// The program's end cancels a download held up by a slow line, whoever waits.
TEST_F(DukOperationsTest, TheProgramsEndCancelsADownloadInProgress) {
  ServeVersions("DUK_tool=7\r\n");
  // A 256 KiB body, so the transfer is still running when it stalls.
  std::filesystem::path archive = service_.Serve("services/DUK/tool.rar", std::string(256 * 1024, 'x'));
  std::ofstream(archive.string() + ".hold");  // half is sent, then the line stays silent
  auto workers = std::make_shared<UpdateWorkers>();
  DukUpdate update;
  update.home = home_.path();
  update.base_url = service_.BaseUrl();
  update.public_key = key_.PublicKey();
  update.workers = workers;
  update.journal = [](const std::string&, int) {};
  testing::MainLoopThread main;
  main.Start();
  // Start copies update and shares `workers`, so the test can cancel the detached run.
  DUKOperations::Start(update, main.loop());
  ASSERT_TRUE(testing::WaitUntil([&] { return Requested("/services/DUK/tool.rar"); }));
  std::atomic<bool> cancelled{false};
  // Cancel runs on its own thread because it may wait for the run; WaitUntil bounds how long the
  // test waits for it.
  std::thread ending([&] {
    workers->Cancel();
    cancelled = true;
  });
  const bool ended = testing::WaitUntil([&] { return cancelled.load(); });
  std::filesystem::remove(archive.string() + ".hold");  // lets a stuck download go, so the test itself ends
  ending.join();
  EXPECT_TRUE(ended) << "the end waited for the download";
  // Neither the jar nor duk.ini exists, so the cancelled run stopped before extraction and
  // recording.
  EXPECT_FALSE(std::filesystem::exists(DukIntegratorJar(home_.path())));
  EXPECT_FALSE(std::filesystem::exists(DukVersionsFile(home_.path())));
}

}  // namespace
}  // namespace tarvo
