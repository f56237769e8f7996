// The automatic monthly export's end inside the application core: a work
// folder the program cannot read is a failure that leaves the month due,
// never an empty month marked done.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/monthly_export.h"
#include "app/testing/app_fixture.h"
#include "config/settings.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// The calling thread gives up reading and searching folders it does not own
// the permission for, as a program run by an ordinary user has. Capabilities
// belong to a thread: the rest of the test keeps its own.
bool DropFolderOverridesOnThisThread() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
    data[capability / 32].effective &= ~(1u << (capability % 32));
  }
  return syscall(SYS_capset, &header, data) == 0;
}

class MonthlyExportFlowTest : public testing::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    if (HasFatalFailure()) return;
    home_.WriteSettings({{"SERIALCOMPORT", sim_.Link()}, {"NrOfEmailAddresses", "1"}});
    std::ofstream(home_.path() / "settings.ini", std::ios::app)
        << "[EMail0]\nAddress=contabil@firma-demo.ro\nZActive=0\nExportAnaf=1\n";
    StartApp();
  }
};

TEST_F(MonthlyExportFlowTest, AWorkFolderThatCannotBeReadLeavesTheMonthDue) {
  const fs::path work = home_.path() / "Mail" / "TEMP_XML";
  fs::create_directories(work);
  std::ofstream(work / "Perioada_raportare.p7b") << "signed";
  ::chmod(work.c_str(), 0);
  bool dropped = false;
  OnMain([&] { dropped = DropFolderOverridesOnThisThread(); });
  ASSERT_TRUE(dropped);
  OnMain([&] { app_.monthly_export().FinishedXMLFileExtractSuccess(3, 2024); });
  ::chmod(work.c_str(), 0755);
  std::string date_last;
  OnMain([&] { date_last = Settings::Value("DateLastAutoXML"); });
  EXPECT_NE(date_last, "202403") << "nothing was mailed";
  const std::string log = home_.Read("error.log");
  EXPECT_NE(log.find("Error XML AutoExport:FinishedXMLFileExtractSuccess: Folderul " + work.string() +
                     " nu poate fi citit"),
            std::string::npos)
      << log;
  OnMain([&] { EXPECT_FALSE(app_.monthly_export().Running()); });
  EXPECT_TRUE(fs::exists(work / "Perioada_raportare.p7b")) << "what the export wrote stays for the next try";
}

}  // namespace
}  // namespace tarvo
