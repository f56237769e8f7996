// GeneratePDF with a stand-in DUKIntegrator (Java, built by the test build)
// run by the system's java: the tool's verdicts, the time limit, the
// signature field read back by pikepdf, checked by qpdf and rendered by
// pdftoppm, and the worker that keeps all of it off the main loop.
#include "export/generate_pdf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/temp_dir.h"
#include "common/testing/main_loop_thread.h"
#include "config/testing/settings_home.h"
#include "export/duk_folder.h"
#include "export/signature_field.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns the raw status from std::system; the tests compare it with 0, which holds only when the
// command ran and exited 0, so a missing program or any non-zero exit fails the check.
int Shell(const std::string& command) { return std::system(command.c_str()); }

// Wraps the path in single quotes so that the blanks in the export folder's name, such as "Export
// XML Luna 03 2024", stay one shell word.
std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A CMS signed-data file as the device signs its period register (DER).
class SignedRegister {
 public:
  // Makes a self-signed P-256 certificate and key, then signs register.xml with the content
  // embedded (-nodetach) as DER. The steps are chained with &&, so `made` is 0 only if every
  // command succeeded. Output is silenced, so a failure shows only as a non-zero status.
  SignedRegister() {
    const fs::path d = dir_.path();
    dir_.Write("register.xml", "<A4200 perioada=\"032024\"/>");
    const int made = Shell("cd " + Quoted(d) +
                           " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=casa"
                           " -days 2 -keyout key.pem -out cert.pem >/dev/null 2>&1"
                           " && openssl cms -sign -binary -nodetach -in register.xml -signer cert.pem -inkey key.pem"
                           " -outform DER -out register.p7b >/dev/null 2>&1");
    // The check is EXPECT and not ASSERT, so a failure here is recorded and the suite goes on.
    // Each test then fails on the missing register.p7b.
    EXPECT_EQ(made, 0);
  }
  fs::path path() const { return dir_.path() / "register.p7b"; }

 private:
  TempDir dir_;
};

class GeneratePdfTest : public ::testing::Test {
 protected:
  // openssl runs once for the whole suite. Each SetUp copies the same signed file into that test's
  // fresh home.
  static void SetUpTestSuite() { signed_ = new SignedRegister; }
  static void TearDownTestSuite() { delete signed_; }

  void SetUp() override {
    fs::create_directories(DukFolder(home_.path()));
    fs::copy_file(TARVO_DUK_STANDIN_JAR, DukIntegratorJar(home_.path()));
    folder_ = home_.path() / "Exporturi" / "Export XML Luna 03 2024";
    fs::create_directories(folder_);
    fs::copy_file(signed_->path(), folder_ / "Perioada_raportare.p7b");
  }

  void Mode(const std::string& mode) { home_.Write("DUK/standin_mode", mode); }
  bool Has(const std::string& name) const { return fs::exists(folder_ / name); }
  std::string Read(const std::string& name) const {
    // home_ reads by a path relative to the home, so the export-folder path is made relative
    // first.
    return home_.Read(fs::relative(folder_ / name, home_.path()).string());
  }
  // Processes whose command line names this test's home: the tool's java.
  int ToolProcesses() const {
    // Counts /proc entries whose command line contains the home path, as the tool's java does
    // through the jar path. The test process's own command line does not, so 0 means no tool is
    // left running.
    int count = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string cmdline = TempDirRead(entry.path() / "cmdline");
      if (cmdline.find(home_.path().string()) != std::string::npos) ++count;
    }
    return count;
  }
  static std::string TempDirRead(const fs::path& path) {
    // A missing or unreadable file yields an empty string. Non-process entries, and processes that
    // end between listing and reading, therefore count as no match.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite; shared read-only by every test.
  static SignedRegister* signed_;
  testing::SettingsHome home_;  // the program's home: the error log goes there
  fs::path folder_;
};

SignedRegister* GeneratePdfTest::signed_ = nullptr;

TEST_F(GeneratePdfTest, AnAnswerOfOkGivesTheSignableDeclaration) {
  // Runs the same checks for the default answer and for the okcrlf answer.
  for (const char* mode : {"", "okcrlf"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    Mode(mode);
    // A stale declaration is written first, so a run that left the old file in place fails the
    // EXPECT_NE below.
    home_.Write(fs::relative(folder_ / kSignablePdfName, home_.path()).string(), "stale");
    std::string error;
    ASSERT_TRUE(GeneratePDF(home_.path(), folder_, error)) << error;
    EXPECT_TRUE(Has(kSignablePdfName));
    EXPECT_NE(Read(kSignablePdfName), "stale");
    EXPECT_FALSE(Has(kToolPdfName)) << "the tool's own PDF is replaced by the signable one";
    EXPECT_FALSE(Has("answer.txt"));
    EXPECT_TRUE(Has("Perioada_raportare.p7b"));
    // After success only the signable PDF and the register remain of the run's files, and the DUK
    // temp folder exists.
    EXPECT_TRUE(fs::is_directory(DukTempFolder(home_.path())));
  }
}

TEST_F(GeneratePdfTest, IndependentReadersFindOneUnsignedFieldOnPageOne) {
  struct Case {
    const char* mode;
    const char* kept_field;  // a field of the tool's own AcroForm
  };
  // For the default mode the checker gets only the PDF path. For acroform the quoted 'Cod fiscal'
  // becomes a second shell word, naming a field of the tool's own AcroForm that must survive.
  for (const Case& c : {Case{"", ""}, Case{"acroform", "'Cod fiscal'"}}) {
    SCOPED_TRACE(c.mode);
    Mode(c.mode);
    std::string error;
    ASSERT_TRUE(GeneratePDF(home_.path(), folder_, error)) << error;
    const fs::path pdf = folder_ / kSignablePdfName;
    EXPECT_EQ(Shell("qpdf --check " + Quoted(pdf) + " >/dev/null"), 0);
    EXPECT_EQ(Shell(std::string(TARVO_PDF_CHECKER) + " " + Quoted(pdf) + " " + c.kept_field), 0);
    // Renders only page 1 at 30 dpi as page-1.png. A non-empty file shows the page renders, and it
    // is removed so the next case starts without it.
    EXPECT_EQ(Shell("pdftoppm -f 1 -l 1 -r 30 -png " + Quoted(pdf) + " " + Quoted(folder_ / "page")), 0);
    EXPECT_GT(fs::file_size(folder_ / "page-1.png"), 0u);
    fs::remove(folder_ / "page-1.png");
  }
}

TEST_F(GeneratePdfTest, TheToolsVerdictsAndFailures) {
  struct Case {
    const char* mode;
    const char* error;
    bool answer_left;
  };
  // The expected error keeps the tool's CRLF and second line verbatim. answer_left tells whether
  // answer.txt remains afterwards, which only the exit1 case expects.
  const Case cases[] = {
      {"error", "Eroare validare: fisierul nu respecta schema A4200\r\nlinia 3", false},
      {"exit1", "Eroare executie DUK", true},
      {"noanswer", "Eroare DUK executat dar nu exista Answer.txt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Mode(c.mode);
    // An answer left from an earlier run must not pass for this run's.
    home_.Write(fs::relative(folder_ / "answer.txt", home_.path()).string(), "OK");
    std::string error;
    EXPECT_FALSE(GeneratePDF(home_.path(), folder_, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(Has("answer.txt"), c.answer_left);
    EXPECT_FALSE(Has(kSignablePdfName));
  }
}

TEST_F(GeneratePdfTest, AnUnsignedRegisterIsRefusedByTheTool) {
  // Overwrites the signed register with plain XML. It is refused with its own message, and no
  // answer.txt is produced.
  home_.Write(fs::relative(folder_ / "Perioada_raportare.p7b", home_.path()).string(), "<A4200/>");
  std::string error;
  EXPECT_FALSE(GeneratePDF(home_.path(), folder_, error));
  EXPECT_EQ(error, "Fisierul Perioada_raportare.p7b nu este semnat (CMS signed-data)");
  EXPECT_FALSE(Has("answer.txt"));
}

TEST_F(GeneratePdfTest, PastTheLimitTheToolIsStopped) {
  Mode("sleep");
  std::string error;
  // A 1.5 s limit against a tool that sleeps. No tool process may remain once GeneratePDF has
  // returned.
  EXPECT_FALSE(GeneratePDF(home_.path(), folder_, error, 1500ms));
  EXPECT_EQ(error, "TimeOut DUK");
  EXPECT_EQ(ToolProcesses(), 0) << "the tool still runs over the export folder";
}

TEST_F(GeneratePdfTest, TheRuntimeInTheDukFolderRunsTheJarWithTheToolsArguments) {
  // A runtime that records how it was called and then runs the real java.
  fs::create_directories(home_.path() / "DUK/jre/bin");
  // The script records its working folder, then each argument in brackets on its own line, then
  // execs the system's java with the same arguments. The expected text thus pins the export folder
  // as working folder and the exact argument order.
  home_.Write("DUK/jre/bin/java", "#!/bin/sh\npwd > \"$(dirname \"$0\")/called\"\nprintf '[%s]\\n' \"$@\" >> "
                                  "\"$(dirname \"$0\")/called\"\nexec java \"$@\"\n");
  // owner_all sets rwx for the owner only, which makes the script executable.
  fs::permissions(home_.path() / "DUK/jre/bin/java", fs::perms::owner_all);
  std::string error;
  ASSERT_TRUE(GeneratePDF(home_.path(), folder_, error)) << error;
  EXPECT_EQ(home_.Read("DUK/jre/bin/called"), folder_.string() + "\n[-jar]\n[" +
                                                  DukIntegratorJar(home_.path()).string() + "]\n[-p]\n[A4200]\n[" +
                                                  (folder_ / "Perioada_raportare.p7b").string() + "]\n[" +
                                                  (folder_ / "answer.txt").string() + "]\n");
}

TEST_F(GeneratePdfTest, ARuntimeThatCannotStartIsSaid) {
  fs::create_directories(home_.path() / "DUK/jre/bin");
  // The interpreter does not exist, so starting the runtime fails with ENOENT. The operator sees a
  // fixed text, and the system's reason goes only to error.log.
  home_.Write("DUK/jre/bin/java", "#!/nonexistent/interpreter\n");
  fs::permissions(home_.path() / "DUK/jre/bin/java", fs::perms::owner_all);
  std::string error;
  EXPECT_FALSE(GeneratePDF(home_.path(), folder_, error));
  EXPECT_EQ(error, "Duk execution failed DUK") << "the text as the operator knows it";
  const std::string log = home_.Read("error.log");
  EXPECT_NE(log.find("Duk execution failed DUK: "), std::string::npos) << "the reason goes to the error log\n" << log;
  EXPECT_NE(log.find("No such file or directory"), std::string::npos) << log;
}

TEST_F(GeneratePdfTest, TheWorkerKeepsTheMainLoopFreeAndReportsOnIt) {
  testing::MainLoopThread main;
  main.Start();
  Mode("sleep");
  std::atomic<bool> ended{false};
  std::thread::id handler_thread;
  std::string error;
  // Given the main loop and a 2 s limit, against a tool that sleeps, so the worker is still busy
  // while the loop is timed below.
  auto worker = GeneratePdfThread::Create(&main.loop(), home_.path(), folder_, 2000ms);
  worker->SetTerminationHandler([&](GeneratePdfThread& done) {
    handler_thread = std::this_thread::get_id();
    error = done.Error();
    ended = true;
  });
  worker->Start();
  // The loop answers while the tool runs.
  const auto asked = std::chrono::steady_clock::now();
  // The round trip through the loop is timed. Under 500 ms while the tool sleeps shows the run is
  // not on the loop's thread.
  main.OnMain([] {});
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  EXPECT_FALSE(ended);
  ASSERT_TRUE(main.WaitFor([&] { return ended.load(); }, 20s));
  // The termination handler ran on the main loop's thread.
  EXPECT_EQ(handler_thread, main.ThreadId());
  EXPECT_EQ(error, "TimeOut DUK");
}

TEST_F(GeneratePdfTest, TheToolWaitsWhileTheDukFolderIsBusy) {
  // While this lock is held the worker must not start the tool. After 300 ms nothing has ended and
  // no answer exists; after unlock the run completes and succeeds.
  std::unique_lock busy(DukFolderMutex());  // as the DUK updater holds it while extracting
  std::atomic<bool> ended{false};
  bool success = false;
  // With no loop the handler is still called, and it has run by the time Wait returns.
  auto worker = GeneratePdfThread::Create(nullptr, home_.path(), folder_);
  worker->SetTerminationHandler([&](GeneratePdfThread& done) {
    success = done.Success();
    ended = true;
  });
  worker->Start();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(ended);
  EXPECT_FALSE(Has("answer.txt"));
  busy.unlock();
  worker->Wait();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(success);
}

// The DUK updater extracting, or a stuck holder of the folder: the PDF step
// still ends within its limit, and an ending program does not wait for it.
TEST_F(GeneratePdfTest, AWaitForABusyDukFolderEndsAtTheLimitOrWithTheProgram) {
  std::unique_lock busy(DukFolderMutex());
  // Polls a flag every 10 ms for up to 20 s and returns its final value. A hang therefore becomes
  // a failed expectation, not a stuck test.
  auto ends = [](const std::atomic<bool>& flag) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!flag && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return flag.load();
  };
  std::atomic<bool> ended{false};
  std::string error;
  // The 300 ms limit also covers the wait for the folder, so this run ends with "TimeOut DUK"
  // without the tool ever starting.
  auto limited = GeneratePdfThread::Create(nullptr, home_.path(), folder_, 300ms);
  limited->SetTerminationHandler([&](GeneratePdfThread& done) {
    error = done.Error();
    ended = true;
  });
  limited->Start();
  const bool limited_ended = ends(ended);
  EXPECT_TRUE(limited_ended) << "the step waited for the folder past its limit";
  EXPECT_EQ(error, "TimeOut DUK");
  EXPECT_FALSE(Has("answer.txt")) << "the tool never ran";

  std::atomic<bool> handled{false};
  auto waiting = GeneratePdfThread::Create(nullptr, home_.path(), folder_);  // the full 40 s limit
  waiting->SetTerminationHandler([&](GeneratePdfThread&) { handled = true; });
  waiting->Start();
  std::atomic<bool> stopped{false};
  // StopAll runs on its own thread so that, if it blocked on the held folder, the test could still
  // see it and go on.
  std::thread stopper([&] {
    GeneratePdfThread::StopAll();
    stopped = true;
  });
  const bool stop_ended = ends(stopped);
  EXPECT_TRUE(stop_ended) << "the program's end waited for the DUK folder";
  // Releasing the lock lets any run still waiting proceed. The limited run is joined only if it
  // had not ended.
  busy.unlock();  // lets a stuck run go, so the test itself ends
  stopper.join();
  if (!limited_ended) limited->Wait();
  EXPECT_FALSE(handled) << "a run stopped at the end reports nothing";
}

TEST_F(GeneratePdfTest, AnEndingProgramStopsTheToolWithoutWaitingForItsLimit) {
  Mode("sleep");
  std::atomic<bool> handled{false};
  auto worker = GeneratePdfThread::Create(nullptr, home_.path(), folder_);  // the full 40 s limit
  worker->SetTerminationHandler([&](GeneratePdfThread&) { handled = true; });
  worker->Start();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (ToolProcesses() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_GT(ToolProcesses(), 0) << "the tool did not start";
  const auto asked = std::chrono::steady_clock::now();
  GeneratePdfThread::StopAll();
  // Far below the 40 s limit, so the stop must kill the tool rather than wait it out.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << "the stop waited for the tool's limit";
  EXPECT_EQ(ToolProcesses(), 0) << "the tool outlives the program";
  EXPECT_FALSE(handled) << "a run stopped at the end reports nothing";
  EXPECT_FALSE(Has(kSignablePdfName));
  // A second StopAll with nothing running must return.
  GeneratePdfThread::StopAll();  // nothing left to stop
}

TEST(SignatureField, FailuresKeepWhatIsNeededToTryAgain) {
  TempDir folder;
  const fs::path input = folder.path() / kToolPdfName, output = folder.path() / kSignablePdfName;
  // The stale output must be deleted even though the call fails for a missing input.
  folder.Write(kSignablePdfName, "stale");
  std::string error;
  EXPECT_FALSE(AddSignatureField(input, output, error));
  EXPECT_EQ(error, "Error SignField, no input file found");
  EXPECT_FALSE(fs::exists(output)) << "a stale declaration is deleted first";

  // A valid PDF header over a garbage body makes the PDF library throw. The error is the prefix
  // plus a non-empty message, the input is kept for another try, and no output is left.
  folder.Write(kToolPdfName, "%PDF-1.4\nnot a PDF at all");
  EXPECT_FALSE(AddSignatureField(input, output, error));
  EXPECT_EQ(error.rfind("Error Adding SignField:", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("Error Adding SignField:").size());
  EXPECT_TRUE(fs::exists(input));
  EXPECT_FALSE(fs::exists(output));
}

}  // namespace
}  // namespace tarvo
