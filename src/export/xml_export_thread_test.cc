// The export thread against stand-in export libraries: the library's
// arguments, the register's rename, three attempts 10 s apart with the last
// attempt's text, a library that cannot be loaded failing at once, and the
// device lock held for the whole export.
#include "export/xml_export_thread.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "device/device_lock.h"
#include "export/export_library.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class StandIn {
 public:
  StandIn() : handle_(dlopen(TARVO_EXPORT_STANDIN, RTLD_NOW)) {}
  ~StandIn() {
    if (handle_) dlclose(handle_);
  }
  bool Loaded() const { return handle_ != nullptr; }
  void Configure(int init, int report, const char* files) {
    reinterpret_cast<void (*)(int, int, const char*)>(dlsym(handle_, "StandinConfigure"))(init, report, files);
  }
  int InitCalls() { return reinterpret_cast<int (*)()>(dlsym(handle_, "StandinInitCalls"))(); }
  int ReportCalls() { return reinterpret_cast<int (*)()>(dlsym(handle_, "StandinReportCalls"))(); }
  std::string LastArguments() {
    return reinterpret_cast<const char* (*)()>(dlsym(handle_, "StandinLastArguments"))();
  }

 private:
  void* handle_;
};

class XmlExportThreadTest : public ::testing::Test {
 protected:
  // The port and the library path are set before each test's Create, because the constructor reads
  // them then.
  void SetUp() override {
    ASSERT_TRUE(standin_.Loaded());
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    Settings::Find("SerialComPort")->SetValue("/dev/tarvo-test-port");
    Settings::Find("ExportLibrary")->SetValue(TARVO_EXPORT_STANDIN);
    fs::create_directory(home_.path() / "out");
    folder_ = (home_.path() / "out").string();
  }

  // Runs one export to its end (no main loop: the handler runs on the worker).
  std::pair<bool, std::string> Run(const ExportRequest& request) {
    // With no main loop the termination handler runs on the worker thread. The promise, captured
    // by reference, stays alive because this function waits on it before returning.
    auto thread = Xml_Export_Thread::Create(nullptr, request, folder_);
    std::promise<std::pair<bool, std::string>> ended;
    thread->SetTerminationHandler([&](Xml_Export_Thread& t) { ended.set_value({t.Success(), t.Error()}); });
    thread->Start();
    auto outcome = ended.get_future().get();
    // Waiting after the handler has fired lets the worker finish before the shared pointer is
    // released.
    thread->Wait();
    return outcome;
  }

  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder_)) names.insert(entry.path().filename().string());
    return names;
  }

  testing::SettingsHome home_;
  StandIn standin_;
  std::string folder_;
};

TEST_F(XmlExportThreadTest, ASuccessfulExportRenamesTheLongestSignedFile) {
  // Only the longest .p7b is renamed. The shorter ones and note.txt stay as they are.
  standin_.Configure(1, 1, "Z_1.p7b|Z_12.p7b|Registru_perioada.p7b|note.txt");
  auto [success, error] = Run(ExportRequest{ExportMode::kMonth, "3", "2024"});
  EXPECT_TRUE(success) << error;
  EXPECT_EQ(standin_.InitCalls(), 1);
  EXPECT_EQ(standin_.ReportCalls(), 1);
  // In month mode the month and year fill the last two fields, while the unused dates are "null"
  // and the unused Z numbers are -1.
  EXPECT_EQ(standin_.LastArguments(), "2|null|null|-1|-1|3|2024");
  EXPECT_EQ(Files(), (std::set<std::string>{"Z_1.p7b", "Z_12.p7b", "Perioada_raportare.p7b", "note.txt"}));
}

TEST_F(XmlExportThreadTest, DatesAndZNumbersReachTheLibrary) {
  standin_.Configure(1, 1, "");
  EXPECT_TRUE(Run(ExportRequest{ExportMode::kDates, "010324", "150324"}).first);
  EXPECT_EQ(standin_.LastArguments(), "2|010324|150324|-1|-1|-1|-1");
  standin_.Configure(1, 1, "");
  EXPECT_TRUE(Run(ExportRequest{ExportMode::kZRange, "5", "9"}).first);
  EXPECT_EQ(standin_.LastArguments(), "2|null|null|5|9|-1|-1");
}

// A -205 from every report means three inits and three reports. The two pauses give the 20 s lower
// bound, with slack up to 29 s.
TEST_F(XmlExportThreadTest, APeriodWithoutZReportsFailsAfterThreeAttemptsTenSecondsApart) {
  standin_.Configure(1, -205, "");
  const auto start = Clock::now();
  auto [success, error] = Run(ExportRequest{ExportMode::kMonth, "3", "2024"});
  const auto took = Clock::now() - start;
  EXPECT_FALSE(success);
  EXPECT_GE(took, std::chrono::seconds(20));
  EXPECT_LT(took, std::chrono::seconds(29));
  EXPECT_EQ(standin_.InitCalls(), 3);
  EXPECT_EQ(standin_.ReportCalls(), 3);
  EXPECT_EQ(error,
            "Eroare export XML Daisy (-205). \n\nMesaj Eroare: Status: report -205 \nTarvo Daisy a facut 3 incercari. "
            "\n\nEste posibil sa nu existe rapoare Z listate in perioada solicitata.");
}

TEST_F(XmlExportThreadTest, ALibraryThatCannotBeLoadedFailsAtOnce) {
  struct Case {
    std::string path;
    const char* says;
  };
  // These are three ways Open fails: an empty setting, a missing file, and a library that lacks a
  // required function.
  const Case cases[] = {
      {"", "setarea ExportLibrary este goala"},
      {"/nonexistent/libexport.so", "/nonexistent/libexport.so"},
      {TARVO_EXPORT_STANDIN_INCOMPLETE, "lipseste functia CpdExGetLastStatusBytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Settings::Find("ExportLibrary")->SetValue(c.path);
    const auto start = Clock::now();
    auto [success, error] = Run(ExportRequest{ExportMode::kMonth, "3", "2024"});
    EXPECT_FALSE(success);
    // Under 2 s shows that no retry pause ran.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_NE(error.find("Biblioteca de export XML nu poate fi incarcata"), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
  }
}

// The holder thread keeps TheDeviceLock. For 500 ms the export must neither end nor reach the
// library's init, and once the lock is released exactly one init follows.
TEST_F(XmlExportThreadTest, TheExportWaitsForTheDeviceLock) {
  standin_.Configure(1, 1, "");
  std::promise<void> holding, release;
  std::thread holder([&] {
    std::lock_guard lock(TheDeviceLock());
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  auto thread = Xml_Export_Thread::Create(nullptr, ExportRequest{ExportMode::kMonth, "3", "2024"}, folder_);
  std::promise<void> ended;
  thread->SetTerminationHandler([&](Xml_Export_Thread&) { ended.set_value(); });
  thread->Start();
  auto done = ended.get_future();
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_EQ(standin_.InitCalls(), 0);
  release.set_value();
  holder.join();
  done.wait();
  thread->Wait();
  EXPECT_EQ(standin_.InitCalls(), 1);
}

}  // namespace
}  // namespace tarvo
