/*
 * Tests Version_Update_Thread against a local update service that the fixture starts, with a
 * temporary folder for downloads. Each request is built with Create, optionally given form fields,
 * a target file or handlers, and then either run in place with Run or started on a worker with
 * Start. Without a target file the answer is kept in memory and limited to kMaxAnswerBytes.
 * Failures are read back through ResultCode and ErrorText.
 */
#include "update/version_update_thread.h"

#include <gtest/gtest.h>

#include <future>

#include "common/temp_dir.h"
#include "common/testing/main_loop_thread.h"
#include "update/testing/update_rig.h"

namespace tarvo {
namespace {

class VersionUpdateThreadTest : public ::testing::Test {
 protected:
  // Fails each test at once if the local service has no port, instead of letting every request
  // fail on connection.
  void SetUp() override { ASSERT_NE(service_.Port(), 0) << "the update service stand-in did not start"; }
  testing::UpdateService service_;
  TempDir folder_;
};

// With no target file, the body comes back byte for byte, CRLF included, and the result code is 1.
TEST_F(VersionUpdateThreadTest, KeepsAnAnswerInMemory) {
  service_.Serve("services/DUK/DUK.versions", "DUK_jre=5\r\n");
  auto request = Version_Update_Thread::Create(service_.BaseUrl() + "/services/DUK/DUK.versions");
  ASSERT_TRUE(request->Run()) << request->ErrorText();
  EXPECT_EQ(request->ResultCode(), 1);
  EXPECT_EQ(request->AnswerText(), "DUK_jre=5\r\n");
}

// A service answering the version question with a flood is refused at the
// cap, whether it says its length first or not.
TEST_F(VersionUpdateThreadTest, AnAnswerKeptInMemoryIsCapped) {
  // The limit in decimal, used to build the expected error text.
  const std::string limit = std::to_string(Version_Update_Thread::kMaxAnswerBytes);
  // A body of exactly kMaxAnswerBytes must pass, so the cap only refuses answers longer than the
  // limit.
  service_.Serve("services/update/exact", std::string(Version_Update_Thread::kMaxAnswerBytes, '1'));
  // 8 * 1024 * 1024 = 8,388,608 bytes, which the test expects to be over the cap.
  service_.Serve("services/update/flood", std::string(8 * 1024 * 1024, '1'));
  auto exact = Version_Update_Thread::Create(service_.BaseUrl() + "/services/update/exact");
  ASSERT_TRUE(exact->Run()) << exact->ErrorText();
  EXPECT_EQ(exact->AnswerText().size(), Version_Update_Thread::kMaxAnswerBytes);
  for (const char* query : {"", "?unsized"}) {
    auto flood = Version_Update_Thread::Create(service_.BaseUrl() + "/services/update/flood" + query);
    EXPECT_FALSE(flood->Run()) << query;
    EXPECT_EQ(flood->ErrorText(), "Raspunsul serviciului depaseste " + limit + " octeti") << query;
    // A refused answer leaves no partial body behind.
    EXPECT_EQ(flood->AnswerText(), "") << query;
  }
  // A download into a file has no such cap.
  auto download = Version_Update_Thread::Create(service_.BaseUrl() + "/services/update/flood");
  // The same flooding URL succeeds once the answer goes to a file.
  download->SetTargetFile(folder_.path() / "tarvo.new");
  EXPECT_TRUE(download->Run()) << download->ErrorText();
}

TEST_F(VersionUpdateThreadTest, PostsFormFieldsEncoded) {
  auto request = Version_Update_Thread::Create(service_.BaseUrl() + "/services/form");
  // The expected echo shows that a space becomes %20 and an & inside a value becomes %26, while
  // the = and the & joining the fields stay raw.
  request->SetFormFields({"serial=DT 123", "key=a&b"});
  ASSERT_TRUE(request->Run()) << request->ErrorText();
  EXPECT_EQ(request->AnswerText(), "POST serial=DT%20123&key=a%26b");
}

TEST_F(VersionUpdateThreadTest, DownloadsIntoAFileWithProgressOnTheMainLoop) {
  std::string content(3 * 1024 * 1024, '\0');
  // i * 7 truncated to char fills the content with binary bytes, zeros included.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  service_.Serve("services/update/big file", content);
  testing::MainLoopThread main;
  main.Start();
  std::vector<int> progress;
  bool on_main = true;
  std::promise<void> ended;
  // A blank in the path: the URL is made safe before use.
  auto request = Version_Update_Thread::Create(service_.BaseUrl() + "/services/update/big file", &main.loop());
  request->SetTargetFile(folder_.path() / "tarvo.new");
  // on_main latches to false if any callback runs off the main loop.
  request->SetProgressHandler([&](int percent) {
    on_main = on_main && main.loop().IsMainThread();
    progress.push_back(percent);
  });
  request->SetTerminationHandler([&](Version_Update_Thread& done) {
    on_main = on_main && main.loop().IsMainThread();
    EXPECT_EQ(done.ResultCode(), 1) << done.ErrorText();
    // When the body goes into a file, the answer text is "OK".
    EXPECT_EQ(done.AnswerText(), "OK");
    ended.set_value();
  });
  request->Start();
  request.reset();  // the worker keeps itself alive until its end has run
  // get_future is called only once on this promise, and the 30-second bound stops a lost
  // termination from hanging the test.
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  main.Stop();
  EXPECT_TRUE(on_main);
  EXPECT_EQ(folder_.Read("tarvo.new"), content);
  // Progress must report at least twice, start at 0, end at 100 and never go down.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), 0);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// Covers an HTTP 404, a refused connection on an unused loopback port, plain HTTP to a host that
// is not loopback, and an FTP URL.
TEST_F(VersionUpdateThreadTest, FailuresEndWithMinusOneAndTheirText) {
  struct Case {
    std::string url;
    std::string error_part;
  } cases[] = {
      {service_.BaseUrl() + "/services/update/missing", "404"},
      {"http://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort()) + "/x", "onnect"},
      {"http://update.example.invalid/services/update/x", "https"},  // plain HTTP only on loopback
      {"ftp://127.0.0.1/x", "https"},
  };
  for (const auto& c : cases) {
    auto request = Version_Update_Thread::Create(c.url);
    // A target file is set, so these failures also occur when downloading to a file.
    request->SetTargetFile(folder_.path() / "out");
    EXPECT_FALSE(request->Run()) << c.url;
    EXPECT_EQ(request->ResultCode(), -1);
    EXPECT_NE(request->ErrorText().find(c.error_part), std::string::npos) << c.url << ": " << request->ErrorText();
  }
}

}  // namespace
}  // namespace tarvo
