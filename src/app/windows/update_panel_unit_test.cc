// The bottom panel in the core: every console showing starts the version
// check (once a minute at most) and the first one, once per run, the DUK
// updater, whose lines reach the journal under "DUKUpdater" and whose
// archives land in the home's DUK folder.
#include "app/windows/update_panel_unit.h"

#include "app/windows/testing/windows_fixture.h"
#include "export/duk_folder.h"
#include "update/testing/rar_writer.h"
#include "update/testing/update_rig.h"

namespace tarvo {
namespace {

// Fixture that points the update settings at a local test service and signing key, so the version
// check and the DUK updater talk only to that service.
class UpdatePanelUnitTest : public testing::WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    // A zero port means the local service did not start, so every later request would fail; the
    // test stops here instead.
    ASSERT_NE(service_.Port(), 0);
    home_.WriteSettings({{"UpdateServiceUrl", service_.BaseUrl()}, {"UpdatePublicKey", key_.PublicKey()}});
    // Offering the fixture's own version makes the online version equal to the running one, which
    // the first test expects to hide the panel.
    service_.OfferVersion(UpdateBuildName(), "1.0\n");  // the fixture's own version
    service_.Serve("services/DUK/DUK.versions", "DUK_tool=7\r\n");
    // The archive path is served first and filled in afterwards, so the signature made next covers
    // the archive's final bytes.
    std::filesystem::path archive = service_.Serve("services/DUK/tool.rar", "");
    testing::RarWriter::Write(archive, {{testing::RarEntry::kFile, "DUKIntegrator.jar", "tool 7"}});
    ASSERT_TRUE(key_.Sign(archive));
  }
  // Filters the journal down to the updater's lines, in arrival order; it is called again on every
  // WaitFor poll.
  std::vector<AppEvent> DukLines() {
    std::vector<AppEvent> lines;
    for (const auto& event : Events()) {
      if (event.title == "DUKUpdater") lines.push_back(event);
    }
    return lines;
  }

  testing::UpdateService service_;
  testing::SigningKey key_;
};

TEST_F(UpdatePanelUnitTest, TheFirstShowingChecksAndUpdatesDukOnce) {
  StartApp();
  EXPECT_EQ(service_.Requests(), "") << "nothing is asked before a console shows";
  OnMain([&] { app_.ConsoleHeartbeat(); });
  // In the expected sequence only the closing line has level 4, so the wait ends when the updater
  // has finished.
  ASSERT_TRUE(WaitFor([&] { return !DukLines().empty() && DukLines().back().level == 4; }));
  std::vector<std::pair<std::string, int>> lines;
  for (const auto& event : DukLines()) lines.emplace_back(event.text, event.level);
  EXPECT_EQ(lines, (std::vector<std::pair<std::string, int>>{{"Getting server verions", 3},
                                                             {"Building List of Files to download", 3},
                                                             {"Downloading tool.rar", 3},
                                                             {"Extracting tool.rar", 3},
                                                             {"DUK is up to date", 4}}));
  EXPECT_EQ(testing::ReadFileText(DukIntegratorJar(home_.path())), "tool 7");
  // The panel is read only after the version query has ended; before that it may still hold its
  // initial state.
  ASSERT_TRUE(WaitFor([&] { return !windows_.update().Check()->QueryRunning(); }));
  bool panel_visible = true;
  OnMain([&] { panel_visible = windows_.update().Check()->View().panel_visible; });
  EXPECT_FALSE(panel_visible) << "the same version online hides the panel";

  OnMain([&] { app_.ConsoleHeartbeat(); });
  OnMain([&] { app_.ConsoleHeartbeat(); });
  // The fixed wait gives a wrongly started second updater time to ask for DUK.versions before the
  // requests are counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string requests = service_.Requests();
  size_t count = 0;
  // Counts every occurrence of the versions file in the request log; each updater run asks for it
  // once.
  for (size_t at = requests.find("DUK.versions"); at != std::string::npos; at = requests.find("DUK.versions", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << "the DUK updater runs once per run";
}

// A showing is the first poll after the console was gone for a while; the
// times are given, so no test waits a minute.
TEST_F(UpdatePanelUnitTest, EveryShowingAsksAgainButOnceAMinuteAtMost) {
  StartApp();
  const auto t0 = std::chrono::steady_clock::now();
  using std::chrono::seconds;
  // One heartbeat at an offset from t0, whether it should start a version query, and a label for
  // the failure message.
  struct Poll {
    seconds at;
    bool asks;
    const char* what;
  };
  // Only the polls at 0 s and 95 s are expected to ask, so exactly two getversion.php requests
  // should be logged at the end.
  const Poll polls[] = {
      {seconds(0), true, "the first showing"},
      {seconds(2), false, "the same page polling"},
      {seconds(30), false, "shown again within the minute"},
      {seconds(32), false, "polling"},
      {seconds(95), true, "shown again after it"},
      {seconds(97), false, "polling"},
      {seconds(99), false, "polling"},
  };
  for (const Poll& poll : polls) {
    bool asked = false;
    OnMain([&] {
      app_.ConsoleHeartbeat(t0 + poll.at);
      // QueryRunning is read in the same main-thread task as the heartbeat, so a query that this
      // heartbeat started is seen before it can finish.
      asked = windows_.update().Check()->QueryRunning();
    });
    EXPECT_EQ(asked, poll.asks) << poll.what << " at " << poll.at.count() << " s";
    // Each poll waits for any running query to end, so the next poll starts from an idle check.
    ASSERT_TRUE(WaitFor([&] { return !windows_.update().Check()->QueryRunning(); }));
  }
  std::string requests = service_.Requests();
  size_t count = 0;
  for (size_t at = requests.find("getversion.php"); at != std::string::npos;
       at = requests.find("getversion.php", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 2u) << requests;
}

}  // namespace
}  // namespace tarvo
