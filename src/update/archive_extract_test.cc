/*
 * Tests ExtractArchive on RAR files that RarWriter builds in a temporary root holding home/DUK and
 * parts.rar. An archive with folders, a large file and a relative symlink must extract with its
 * paths, contents and link intact, extract again over itself, and also be accepted by lsar and
 * unar. Archives whose last entry leaves the folder must fail with nothing written in DUK or
 * anywhere else. A missing or truncated archive must fail.
 */
#include "update/archive_extract.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/temp_dir.h"
#include "update/testing/rar_writer.h"
#include "update/testing/update_rig.h"

namespace tarvo {
namespace {

using testing::RarEntry;

class ArchiveExtractTest : public ::testing::Test {
 protected:
  // ExtractArchive resolves the destination with canonical, which fails on a missing folder, so
  // home/DUK is created before each test.
  void SetUp() override { std::filesystem::create_directories(Duk()); }
  std::filesystem::path Duk() const { return root_.path() / "home" / "DUK"; }
  std::filesystem::path Rar() const { return root_.path() / "parts.rar"; }
  // Every path under the test's folder, outside DUK and the archive itself.
  std::vector<std::string> OutsideDuk() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
      std::string path = entry.path().string();
      if (entry.path() != Rar() && entry.path() != Duk() && entry.path() != Duk().parent_path() &&
          path.rfind(Duk().string() + "/", 0) != 0) {
        found.push_back(path);
      }
    }
    return found;
  }

  TempDir root_;
};

// For a symlink entry the content field is the link target; "java" resolves to jre/bin/java beside
// it, so ArchiveLinkStaysInside accepts it.
const std::vector<RarEntry> kParts = {
    {RarEntry::kFolder, "jre", ""},
    {RarEntry::kFolder, "jre/bin", ""},
    {RarEntry::kFile, "jre/bin/java", "#!/bin/sh\n"},
    {RarEntry::kFile, "DUKIntegrator.jar", std::string(200000, 'j')},
    {RarEntry::kSymlink, "jre/bin/java2", "java"},
};

TEST_F(ArchiveExtractTest, KeepsTheStoredPaths) {
  testing::RarWriter::Write(Rar(), kParts);
  std::string error;
  ASSERT_TRUE(ExtractArchive(Rar(), Duk(), error)) << error;
  EXPECT_EQ(testing::ReadFileText(Duk() / "jre/bin/java"), "#!/bin/sh\n");
  EXPECT_EQ(testing::ReadFileText(Duk() / "DUKIntegrator.jar"), std::string(200000, 'j'));
  EXPECT_EQ(std::filesystem::read_symlink(Duk() / "jre/bin/java2"), "java");
  // An archive extracted again over its own files replaces them.
  ASSERT_TRUE(ExtractArchive(Rar(), Duk(), error)) << error;
}

TEST_F(ArchiveExtractTest, TheTestArchivesAreReadByUnarToo) {
  testing::RarWriter::Write(Rar(), kParts);
  std::filesystem::path out = root_.path() / "unar";
  std::string command = "lsar '" + Rar().string() + "' > /dev/null && unar -q -D -o '" + out.string() + "' '" +
                        Rar().string() + "' > /dev/null";
  // The command exits with 0 only when both lsar and unar succeed on the archive.
  ASSERT_EQ(std::system(command.c_str()), 0) << "lsar/unar (Debian package unar) refused the archive";
  EXPECT_EQ(testing::ReadFileText(out / "jre/bin/java"), "#!/bin/sh\n");
  EXPECT_EQ(testing::ReadFileText(out / "DUKIntegrator.jar"), std::string(200000, 'j'));
}

TEST_F(ArchiveExtractTest, EntriesLeavingTheFolderRefuseTheWholeArchive) {
  // Each case stores an acceptable file first and a bad entry last, so an absent ok.txt shows the
  // header pass refused the archive before writing. "../.." climbs past the root, "/etc" is
  // absolute, and "lib/out" to "../../evil.txt" climbs one level past the folder.
  const std::vector<RarEntry> bad[] = {
      {{RarEntry::kFile, "ok.txt", "fine"}, {RarEntry::kFile, "../evil.txt", "x"}},
      {{RarEntry::kFile, "ok.txt", "fine"}, {RarEntry::kFile, "lib/../../evil.txt", "x"}},
      {{RarEntry::kFile, "ok.txt", "fine"}, {RarEntry::kFile, "/tmp/evil.txt", "x"}},
      {{RarEntry::kFile, "ok.txt", "fine"}, {RarEntry::kSymlink, "out", "../.."}},
      {{RarEntry::kFile, "ok.txt", "fine"}, {RarEntry::kSymlink, "lib/out", "/etc"}},
      {{RarEntry::kFile, "ok.txt", "fine"}, {RarEntry::kSymlink, "lib/out", "../../evil.txt"}},
  };
  for (const auto& entries : bad) {
    SCOPED_TRACE(entries.back().name + " -> " + entries.back().content);
    // Each case overwrites parts.rar; DUK stays empty between cases because no case may write
    // anything.
    testing::RarWriter::Write(Rar(), entries);
    std::string error;
    EXPECT_FALSE(ExtractArchive(Rar(), Duk(), error));
    EXPECT_NE(error.find("iese din folder"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(Duk() / "ok.txt")) << "nothing is written from a refused archive";
    EXPECT_EQ(OutsideDuk(), std::vector<std::string>{});
  }
}

TEST_F(ArchiveExtractTest, AMissingOrBrokenArchiveFails) {
  std::string error;
  // No archive exists yet, so this call fails in OpenArchive.
  EXPECT_FALSE(ExtractArchive(Rar(), Duk(), error));
  testing::RarWriter::Write(Rar(), kParts);
  std::string bytes = testing::ReadFileText(Rar());
  // Keeps only the first half of a valid archive, which must fail at a header or a data read.
  std::ofstream(Rar(), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  EXPECT_FALSE(ExtractArchive(Rar(), Duk(), error));
}

}  // namespace
}  // namespace tarvo
