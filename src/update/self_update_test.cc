/*
 * Tests the executable swap in a temporary folder, the folder writability check and the rules for
 * restart arguments.
 */
#include "update/self_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

TEST(InstallNewExecutable, InstallsUnderTheRunningNameAndKeepsTheOldOne) {
  TempDir folder;
  // The running file has a name other than "tarvo" to show that the install uses the given path.
  // The existing tarvo.old shows that an older file is replaced.
  folder.Write("tarvo-custom-name", "old program");
  folder.Write("tarvo.old", "older program");
  folder.Write("tarvo.new", "new program");
  std::string error;
  ASSERT_TRUE(InstallNewExecutable(folder.path() / "tarvo-custom-name", error)) << error;
  EXPECT_EQ(folder.Read("tarvo-custom-name"), "new program");
  EXPECT_EQ(folder.Read("tarvo.old"), "old program");
  EXPECT_FALSE(folder.Exists("tarvo.new"));
  struct stat st {};
  ASSERT_EQ(::stat((folder.path() / "tarvo-custom-name").c_str(), &st), 0);
  // The mask 07777 drops the file-type bits and keeps the permission, setuid, setgid and sticky
  // bits, which must equal exactly 0755.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST(InstallNewExecutable, WithoutADownloadTheRunningFileStays) {
  TempDir folder;
  folder.Write("tarvo", "old program");
  std::string error;
  // With no tarvo.new present, the permissions step fails before any rename happens, so the
  // running file is never moved.
  EXPECT_FALSE(InstallNewExecutable(folder.path() / "tarvo", error));
  EXPECT_EQ(folder.Read("tarvo"), "old program");
  EXPECT_FALSE(error.empty());
}

TEST(ExecutableFolderWritable, AFolderThatCannotBeWrittenIsReported) {
  TempDir folder;
  EXPECT_TRUE(ExecutableFolderWritable(folder.path() / "tarvo"));
  // access fails on a folder that does not exist, so that case counts as not writable.
  EXPECT_FALSE(ExecutableFolderWritable(folder.path() / "missing" / "tarvo"));
}

TEST(RestartArguments, TheStartWordBecomesAutoStart) {
  const std::vector<std::string> value_options = {"--home", "--http-port", "--extra-port"};
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> expected;
  } cases[] = {
      {{"/opt/tarvo/tarvo", "run"}, {"/opt/tarvo/tarvo", "run", "AUTO_START_REZIDENT"}},
      {{"/opt/tarvo/tarvo", "run", "--home", "/h", "FOREGROUND"},
       {"/opt/tarvo/tarvo", "run", "--home", "/h", "AUTO_START_REZIDENT"}},
      {{"/t", "run", "auto_start_rezident", "--http-port", "0"}, {"/t", "run", "--http-port", "0", "AUTO_START_REZIDENT"}},
      // a home folder that happens to be called like a start word is a value, not the word
      {{"/t", "run", "--home", "FOREGROUND"}, {"/t", "run", "--home", "FOREGROUND", "AUTO_START_REZIDENT"}},
  };
  // In the third case the lowercase start word is dropped and the port value "0" is kept.
  // AUTO_START_REZIDENT then moves to the end.
  for (const auto& c : cases) EXPECT_EQ(RestartArguments(c.argv, value_options), c.expected);
}

}  // namespace
}  // namespace tarvo
