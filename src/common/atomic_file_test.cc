#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <vector>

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

// The group goes with the file when the process may give it; when it may
// not (not one of its groups), the file is written all the same, with its
// mode, in the process's own group.
TEST_F(AtomicFileTest, TheGroupIsGivenWhereThatIsAllowedAndLetGoWhereNot) {
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(dir_ / "own", "x", 0640, ::getegid(), error)) << error;
  struct stat st;
  ASSERT_EQ(stat((dir_ / "own").c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, ::getegid());
  // A process that is not root and not in group 4242, in a child so that
  // root may drop its rights for it.
  const gid_t foreign = 4242;
  const bool root = ::geteuid() == 0;
  std::vector<gid_t> groups(static_cast<size_t>(::getgroups(0, nullptr)));
  groups.resize(static_cast<size_t>(::getgroups(static_cast<int>(groups.size()), groups.data())));
  if (!root && (::getegid() == foreign || std::find(groups.begin(), groups.end(), foreign) != groups.end())) {
    GTEST_SKIP() << "this user is in group " << foreign;
  }
  if (root) {
    ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  }
  pid_t child = fork();
  if (child == 0) {
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    std::string child_error;
    if (!WriteFileAtomically(dir_ / "shared", "y", 0640, foreign, child_error)) _exit(1);
    struct stat child_st;
    if (stat((dir_ / "shared").c_str(), &child_st) != 0) _exit(2);
    _exit((child_st.st_mode & 07777) == 0640 && child_st.st_gid == ::getegid() ? 0 : 4);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(dir_ / "shared"), "y");
}

TEST_F(AtomicFileTest, MissingFolderIsAnError) {
  std::string error;
  EXPECT_FALSE(WriteFileAtomically(dir_ / "no" / "file", "x", 0600, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace tarvo
