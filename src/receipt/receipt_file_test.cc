/*
 * Checks that receipt files are read only when they are regular files no larger than
 * kMaxReceiptFileBytes. A file exactly at the limit loads. A file one byte over the limit, a
 * symbolic link to another file, a FIFO and a missing path each fail, leaving no lines and an
 * error containing the expected text.
 */
#include "receipt/receipt_file.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

// Whatever lands in the scan folder, no more than the limit is ever held in
// memory, and what is read is the folder's own file, never a link's target.
TEST(ReceiptFileTest, ReadsOnlyRegularFilesUpToTheLimit) {
  TempDir dir;
  dir.Write("secret.ini", "SMTP_PASSWORD=hunter2\n");
  std::string at_limit(kMaxReceiptFileBytes, 'x');
  // The first five bytes become "line\n", so a file at the limit splits into exactly two lines:
  // "line" and the run of x characters.
  at_limit.replace(0, 5, "line\n");
  struct Case {
    std::string name;
    std::function<void(const std::filesystem::path&)> make;
    bool readable;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {"at the limit", [&](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << at_limit; }, true,
       ""},
      {"one byte over",
       [&](const std::filesystem::path& p) { std::ofstream(p, std::ios::binary) << at_limit << 'y'; }, false,
       "file of 1048577 bytes is over the limit of 1048576 bytes"},
      {"a link to a file outside",
       [&](const std::filesystem::path& p) { std::filesystem::create_symlink(dir.path() / "secret.ini", p); }, false,
       "not a regular file"},
      {"a fifo", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, false,
       "not a regular file"},
      {"missing", [](const std::filesystem::path&) {}, false, "No such file"},
  };
  // Each case gets its own file name, r0.bon, r1.bon and so on, so no case sees a file left behind
  // by another.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir.path() / ("r" + std::to_string(i) + ".bon");
    c.make(path);
    std::vector<std::string> lines;
    std::string error;
    EXPECT_EQ(LoadReceiptLines(path.string(), lines, error), c.readable) << error;
    if (c.readable) {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], "line");
    } else {
      EXPECT_TRUE(lines.empty());
      EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
  }
  // The link's target still holds its original text after all cases have run.
  EXPECT_EQ(dir.Read("secret.ini"), "SMTP_PASSWORD=hunter2\n");
}

}  // namespace
}  // namespace tarvo
