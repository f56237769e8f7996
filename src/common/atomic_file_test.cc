#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace tarvo {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tarvo-atomic-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(AtomicFileTest, ReplacesContentWithTheGivenMode) {
  auto path = dir_ / "settings.ini";
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, "old", 0600, error)) << error;
  ASSERT_TRUE(WriteFileAtomically(path, "new content", 0600, error)) << error;
  EXPECT_EQ(ReadAll(path), "new content");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);  // no temp left
}

// A full disk while writing: the old file stays whole. RLIMIT_FSIZE makes
// the write fail with EFBIG like a full disk would, in a child process.
TEST_F(AtomicFileTest, FailedWriteLeavesTheOldFileWhole) {
  auto path = dir_ / "settings.ini";
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(path, "old content", 0600, error));
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4, 4};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string child_error;
    bool ok = WriteFileAtomically(path, std::string(1000, 'x'), 0600, child_error);
    _exit(ok ? 1 : (child_error.empty() ? 2 : 0));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write should have failed with an error text";
  EXPECT_EQ(ReadAll(path), "old content");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(AtomicFileTest, MissingFolderIsAnError) {
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(dir_ / "no" / "file", "x", 0600, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tarvo
