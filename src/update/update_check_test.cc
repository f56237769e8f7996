/*
 * Drives UpdateCheck end to end against the rig's local update service and signing key, with the
 * panel living on a main-loop thread that the test only reaches through main_.OnMain. Each test
 * writes settings that point at the service, builds the check with MakeCheck, and polls with
 * WaitFor until a query or download has ended. The cases follow the panel through newer, older and
 * equal online versions, a failing or unset service, and signed, tampered, unsigned, cut or
 * vanished downloads. They also cover a missing public key, a folder that cannot be written, and
 * destruction in mid-transfer. ExpectInstalled and ExpectRefusedWithOldProgramKept then judge the
 * executable folder.
 */
#include "update/update_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/temp_dir.h"
#include "common/testing/main_loop_thread.h"
#include "config/testing/settings_home.h"
#include "update/testing/update_rig.h"

namespace tarvo {
namespace {

constexpr const char* kBuild = "tarvo-linux-test";

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A port of 0 means the service never listened, and every later request would fail for that
    // reason instead of the one under test.
    ASSERT_NE(service_.Port(), 0) << "the update service stand-in did not start";
    ASSERT_FALSE(key_.PublicKey().empty());
    // The trailing "/" on the base address has to be dropped by UpdateServiceBase, or every
    // request path would start with "//".
    home_.WriteSettings({{"UpdateServiceUrl", service_.BaseUrl() + "/"}, {"UpdatePublicKey", key_.PublicKey()}});
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    // The running file is deliberately not called tarvo, so the checks can tell it apart from the
    // fixed tarvo.new and tarvo.old names placed beside it.
    exe_folder_.Write("tarvo-custom", "old program");
    main_.Start();
  }
  void TearDown() override {
    // UpdateCheck is main-thread only and its destructor waits for its workers, so it is destroyed
    // on the loop and before the loop is stopped.
    main_.OnMain([&] { check_.reset(); });
    main_.Stop();
  }

  // An empty executable means the default tarvo-custom in exe_folder_; the callbacks only record
  // into messages_, restarts_ and duk_starts_, so nothing really restarts.
  void MakeCheck(const std::string& local_version, std::filesystem::path executable = {}) {
    UpdateEnvironment environment;
    environment.loop = &main_.loop();
    environment.local_version = local_version;
    environment.executable = executable.empty() ? exe_folder_.path() / "tarvo-custom" : executable;
    environment.build_name = kBuild;
    environment.message_box = [this](const std::string& text) { messages_.push_back(text); };
    environment.restart = [this] { ++restarts_; };
    environment.start_duk = [this] { ++duk_starts_; };
    main_.OnMain([&] { check_ = std::make_unique<UpdateCheck>(environment); });
  }
  UpdatePanelView Check() {
    main_.OnMain([&] { check_->CheckForUpdate(); });
    // Under EXPECT rather than ASSERT, a query that never ends fails the test but the view is
    // still returned and checked.
    EXPECT_TRUE(main_.WaitFor([&] { return !check_->QueryRunning(); }));
    return View();
  }
  UpdatePanelView View() {
    UpdatePanelView view;
    main_.OnMain([&] { view = check_->View(); });
    return view;
  }
  // A download that failed: one message beginning with `message`, the old
  // program in place and nothing of the new one, and the button ready again.
  void ExpectRefusedWithOldProgramKept(const char* message) {
    ASSERT_EQ(messages_.size(), 1u);
    // rfind with position 0 is a prefix test: the expected text only has to begin the message,
    // since a transfer error carries libcurl's own text after it.
    EXPECT_EQ(messages_[0].rfind(message, 0), 0u) << messages_[0];
    EXPECT_EQ(restarts_, 0);
    EXPECT_EQ(exe_folder_.Read("tarvo-custom"), "old program");
    EXPECT_FALSE(exe_folder_.Exists("tarvo.new"));
    EXPECT_FALSE(exe_folder_.Exists("tarvo.old"));
    UpdatePanelView view = View();
    EXPECT_TRUE(view.button_visible) << "the download can be started again";
    EXPECT_FALSE(view.progress_visible);
  }
  // A download installed: the new program under the running name, the old
  // one kept as tarvo.old, the restart asked for once, nothing said.
  void ExpectInstalled(const std::string& content) {
    EXPECT_EQ(messages_, std::vector<std::string>{});
    EXPECT_EQ(restarts_, 1);
    EXPECT_EQ(exe_folder_.Read("tarvo-custom"), content);
    EXPECT_EQ(exe_folder_.Read("tarvo.old"), "old program");
    EXPECT_FALSE(exe_folder_.Exists("tarvo.new"));
  }
  // Starts the download and waits until it has ended one way or the other.
  void Download() {
    main_.OnMain([&] { check_->DownloadUpdate(); });
    // After a swap the download stays "running": nothing starts another before the restart.
    ASSERT_TRUE(main_.WaitFor([&] { return !check_->DownloadRunning() || restarts_ > 0; }));
  }
  void OfferSignedBuild(const std::string& content) {
    // The build is served under the same path that ExecutableUrl builds, and the key then signs
    // the file the service serves.
    std::filesystem::path file = service_.Serve(std::string("services/update/") + kBuild, content);
    ASSERT_TRUE(key_.Sign(file));
  }

  testing::UpdateService service_;
  testing::SigningKey key_;
  testing::SettingsHome home_;
  TempDir exe_folder_;
  testing::MainLoopThread main_;
  std::unique_ptr<UpdateCheck> check_;
  std::vector<std::string> messages_;
  int restarts_ = 0;
  int duk_starts_ = 0;
};

TEST_F(UpdateCheckTest, ThePanelFollowsTheOnlineVersion) {
  struct Case {
    const char* online;
    bool panel, online_shown, button;
    LabelColour local_colour, online_colour;
  } cases[] = {
      {"1.282", true, true, true, LabelColour::kRed, LabelColour::kGreen},
      {"1.99", true, true, false, LabelColour::kGreen, LabelColour::kRed},  // older, although greater as text
      {"1.281", false, false, false, LabelColour::kGreen, LabelColour::kGreen},
      {"1.281\r\n", false, false, false, LabelColour::kGreen, LabelColour::kGreen},
      {"2.0\n", true, true, true, LabelColour::kRed, LabelColour::kGreen},
  };
  MakeCheck("1.281");
  // One check runs through every case in order, so each answer must reset what the last one set:
  // after "1.282" shows the button, "1.99" must hide it again.
  for (const auto& c : cases) {
    service_.OfferVersion(kBuild, c.online);
    UpdatePanelView view = Check();
    SCOPED_TRACE(c.online);
    EXPECT_EQ(view.panel_visible, c.panel);
    EXPECT_EQ(view.online_visible, c.online_shown);
    EXPECT_EQ(view.button_visible, c.button);
    EXPECT_EQ(view.local_colour, c.local_colour);
    EXPECT_EQ(view.online_colour, c.online_colour);
    EXPECT_EQ(view.local_text, "Versiune Tarvo: 1.281");
    std::string online = c.online;
    // The expected online text drops trailing CR and LF, so "2.0\n" must appear as "Versiune
    // Online: 2.0".
    online.erase(online.find_last_not_of("\r\n") + 1);
    if (c.online_shown) {
      EXPECT_EQ(view.online_text, "Versiune Online: " + online);
    }
  }
  // Five checks ran but the DUK updater counted one start, and the query must have named the build
  // in its filename parameter.
  EXPECT_EQ(duk_starts_, 1) << "the DUK updater starts with the first check only";
  EXPECT_NE(service_.Requests().find(std::string("GET /services/update/getversion.php?filename=") + kBuild),
            std::string::npos);
}

TEST_F(UpdateCheckTest, AFailedQueryShowsItsErrorInRed) {
  MakeCheck("1.281");
  // With no version offered the service answers 404, and CURLOPT_FAILONERROR turns that into an
  // error whose text carries the status.
  UpdatePanelView view = Check();  // nothing offered: 404
  EXPECT_TRUE(view.online_visible);
  EXPECT_EQ(view.online_colour, LabelColour::kRed);
  EXPECT_NE(view.online_text.find("Versiune Online: "), std::string::npos);
  EXPECT_NE(view.online_text.find("404"), std::string::npos) << view.online_text;
  EXPECT_FALSE(view.button_visible);
}

TEST_F(UpdateCheckTest, WithoutAServiceOneSentenceSaysSoAndNothingIsAsked) {
  // An empty setting gives an empty base, so the check must answer with the no-service sentence
  // without any request reaching the service.
  Settings::Find("UpdateServiceUrl")->SetValue("");
  MakeCheck("1.281");
  UpdatePanelView view = Check();
  EXPECT_EQ(view.online_colour, LabelColour::kRed);
  EXPECT_NE(view.online_text.find("nu este configurat niciun serviciu de actualizari"), std::string::npos);
  EXPECT_EQ(service_.Requests(), "");
}

TEST_F(UpdateCheckTest, ASignedDownloadReplacesTheRunningFileAndRestarts) {
  // Two MiB, far beyond the 64 KiB an in-memory answer may hold, so the build can only arrive
  // through the target file with several progress steps.
  OfferSignedBuild(std::string(2 * 1024 * 1024, 'n'));
  service_.OfferVersion(kBuild, "1.282");
  MakeCheck("1.281");
  ASSERT_TRUE(Check().button_visible);
  Download();
  ExpectInstalled(std::string(2 * 1024 * 1024, 'n'));
  // The signature fetched beside tarvo.new must be gone after the swap as well.
  EXPECT_FALSE(exe_folder_.Exists("tarvo.new.sig"));
}

// The three cases share one check and run in order, so each starts from the button left ready by
// the failure before it.
TEST_F(UpdateCheckTest, ATamperedOrUnsignedDownloadIsRefusedAndCanBeRetried) {
  service_.OfferVersion(kBuild, "1.282");
  MakeCheck("1.281");
  ASSERT_TRUE(Check().button_visible);
  struct Case {
    const char* what;
    std::function<void()> serve;
    const char* message;
  } cases[] = {
      {"tampered",
       [&] {
         OfferSignedBuild("new program");
         // The signature made for "new program" stays beside the file, which now holds one changed
         // letter.
         service_.Serve(std::string("services/update/") + kBuild, "new progrAm");
       },
       "Versiunea descarcata nu a fost instalata: Semnatura nu corespunde"},
      {"unsigned",
       [&] { std::filesystem::remove(service_.Serve(std::string("services/update/") + kBuild, "x").string() + ".sig"); },
       "Versiunea descarcata nu a fost instalata: semnatura nu a putut fi descarcata"},
      {"missing", [&] { std::filesystem::remove(service_.Root() / "services/update" / kBuild); },
       "Eroare download versiune noua:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case because the fixture expects exactly one message from each failed download.
    messages_.clear();
    c.serve();
    Download();
    ExpectRefusedWithOldProgramKept(c.message);
  }
}

TEST_F(UpdateCheckTest, ADownloadThatEndsWithoutTheFileLeavesTheOldProgramAndCanBeRetried) {
  const std::string build = std::string("services/update/") + kBuild;
  OfferSignedBuild(std::string(2 * 1024 * 1024, 'n'));
  service_.OfferVersion(kBuild, "1.282");
  MakeCheck("1.281");
  ASSERT_TRUE(Check().button_visible);
  struct Case {
    const char* what;
    const char* marker;            // how the service breaks the body (update_service.py)
    std::function<void()> halfway;  // done while the service holds the second half back
    const char* message;
  } cases[] = {
      {"the connection closes mid-body", ".cut", nullptr, "Eroare download versiune noua:"},
      {"the file is gone when the download ends", ".hold",
       [&] { std::filesystem::remove(exe_folder_.path() / "tarvo.new"); },
       "Download terminat dar fisierul nu a fost gasit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    messages_.clear();
    // An empty file named after the build plus the marker tells the service how to break the body;
    // it is removed again so later downloads get the whole file.
    const std::filesystem::path marker = service_.Serve(build + c.marker, "");
    main_.OnMain([&] { check_->DownloadUpdate(); });
    if (c.halfway) {
      // Half of the 2 MiB must have arrived, so tarvo.new exists and is being written when it is
      // deleted.
      ASSERT_TRUE(main_.WaitFor([&] { return check_->View().progress >= 50; }));
      c.halfway();
      // Removing the marker lets the service send the rest, and the download then ends normally
      // with its file gone.
      std::filesystem::remove(marker);
    }
    ASSERT_TRUE(main_.WaitFor([&] { return !check_->DownloadRunning() || restarts_ > 0; }));
    // Removed here too for the cut case, which has no halfway step.
    std::filesystem::remove(marker);
    ExpectRefusedWithOldProgramKept(c.message);
    EXPECT_FALSE(exe_folder_.Exists("tarvo.new.sig"));
    EXPECT_TRUE(View().button_enabled) << "the download can be started again";
  }
  // The service is whole again: the same button installs.
  messages_.clear();
  // After both failures the same check, with no new query, must install once the service sends the
  // build whole.
  Download();
  ExpectInstalled(std::string(2 * 1024 * 1024, 'n'));
}

TEST_F(UpdateCheckTest, WithoutAPublicKeyNothingIsDownloaded) {
  Settings::Find("UpdatePublicKey")->SetValue("");
  OfferSignedBuild("new program");
  service_.OfferVersion(kBuild, "1.282");
  MakeCheck("1.281");
  ASSERT_TRUE(Check().button_visible);
  Download();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("UPDATEPUBLICKEY"), std::string::npos);
  // The executable itself was never requested: its request line would have the build path followed
  // by a blank or a line end, which the version query cannot produce.
  EXPECT_EQ(service_.Requests().find("GET /services/update/" + std::string(kBuild) + " "), std::string::npos);
  EXPECT_EQ(service_.Requests().find("GET /services/update/" + std::string(kBuild) + "\n"), std::string::npos);
}

TEST_F(UpdateCheckTest, AnExecutableFolderThatCannotBeWrittenPointsToThePackageManager) {
  service_.OfferVersion(kBuild, "1.282");
  // The executable sits in a folder that does not exist, so no new file could be written beside
  // it: the button shows but stays disabled.
  MakeCheck("1.281", exe_folder_.path() / "not-there" / "tarvo");
  UpdatePanelView view = Check();
  EXPECT_TRUE(view.button_visible);
  EXPECT_FALSE(view.button_enabled);
  EXPECT_NE(view.button_text.find("managerul de pachete"), std::string::npos);
}

TEST(UpdateCheckEnd, AnEndingProgramStopsADownloadAndHearsNothingMore) {
  // 4 MiB sent as 64 chunks of 64 KiB, one every 50 ms, take about 3.2 s, long enough to destroy
  // the check in mid-transfer.
  testing::UpdateService service(50);  // 4 MiB at 64 KiB every 50 ms: several seconds
  testing::SigningKey key;
  testing::SettingsHome home;
  home.WriteSettings({{"UpdateServiceUrl", service.BaseUrl()}, {"UpdatePublicKey", key.PublicKey()}});
  std::string error;
  ASSERT_TRUE(home.LoadSettings(error)) << error;
  // "9.0" is newer than the local "1.0", so the button appears and the download can start.
  service.OfferVersion(kBuild, "9.0");
  service.Serve(std::string("services/update/") + kBuild, std::string(4 * 1024 * 1024, 'n'));
  TempDir folder;
  folder.Write("tarvo", "old program");
  testing::MainLoopThread main;
  main.Start();
  std::vector<std::string> messages;
  std::unique_ptr<UpdateCheck> check;
  main.OnMain([&] {
    UpdateEnvironment environment;
    environment.loop = &main.loop();
    environment.local_version = "1.0";
    environment.executable = folder.path() / "tarvo";
    environment.build_name = kBuild;
    environment.message_box = [&](const std::string& text) { messages.push_back(text); };
    check = std::make_unique<UpdateCheck>(environment);
    check->CheckForUpdate();
  });
  ASSERT_TRUE(main.WaitFor([&] { return check->View().button_visible; }));
  main.OnMain([&] { check->DownloadUpdate(); });
  // Waiting for some progress makes sure the transfer is really under way when the check is
  // destroyed.
  ASSERT_TRUE(main.WaitFor([&] { return check->View().progress > 0; }));
  main.OnMain([&] { check.reset(); });  // returns once the transfer has stopped
  EXPECT_FALSE(folder.Exists("tarvo.new")) << "the part downloaded is removed";
  // The transfer has ended: nothing holds the file open any more.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With the error code, a descriptor that closes during the scan reads as an empty path instead
    // of throwing.
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink(fd.path(), ec).string().find("tarvo.new"), std::string::npos);
  }
  main.Stop();
  // The cut transfer says nothing: a request ending after cancellation posts no end handler, so no
  // message reaches the panel.
  EXPECT_EQ(messages, std::vector<std::string>{});
  EXPECT_EQ(folder.Read("tarvo"), "old program");
}

}  // namespace
}  // namespace tarvo
