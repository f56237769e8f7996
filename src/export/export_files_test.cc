// The export folder made anew and the signed files moved into the ZIP,
// read back with libzip.
#include "export/export_files.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <set>

#include "common/temp_dir.h"
#include "export/xml_export_thread.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// Lists only the folder's top-level names, so a subfolder shows up as a single name.
std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The old folder holds both a subfolder and a file, so it must be deleted recursively for the new
// folder to come out empty.
TEST(ExportFolder, AnExistingExportFolderIsReplaced) {
  TempDir parent;
  fs::create_directories(parent.path() / "Export_XML_Luna_03_2024" / "old");
  parent.Write("Export_XML_Luna_03_2024/old.p7b", "old");
  std::string folder, error;
  ASSERT_TRUE(PrepareExportFolder(parent.path().string(), "Export_XML_Luna_03_2024", folder, error)) << error;
  EXPECT_EQ(folder, (parent.path() / "Export_XML_Luna_03_2024").string());
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
}

// A regular file used as the parent makes creation fail. Only the tail shared by both folder
// messages is checked.
TEST(ExportFolder, AParentThatCannotHoldItIsSaid) {
  TempDir parent;
  parent.Write("file", "x");
  std::string folder, error;
  EXPECT_FALSE(PrepareExportFolder((parent.path() / "file").string(), "Export_XML_Z1_Z1", folder, error));
  EXPECT_NE(error.find("pentru export:\n"), std::string::npos) << error;
}

// A.p7b and AB.p7b compete, and AB.p7b ends up as the register. The XML file is ignored even
// though its name is longest, and an empty folder is no error.
TEST(ExportFolder, TheLongestP7bBecomesThePeriodRegister) {
  TempDir folder;
  folder.Write("A.p7b", "a");
  folder.Write("AB.p7b", "ab");
  folder.Write("ABCDEFGH.xml", "not signed");
  std::string error;
  ASSERT_TRUE(Xml_Export_Thread::RenameLongestP7b(folder.path().string(), error)) << error;
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"A.p7b", "Perioada_raportare.p7b", "ABCDEFGH.xml"}));
  TempDir empty;
  EXPECT_TRUE(Xml_Export_Thread::RenameLongestP7b(empty.path().string(), error));
}

// The folder already holds a file named like the archive that is not a ZIP. The truncating open
// replaces it, both .p7b files move in, and the PDF stays.
TEST(ExportZip, SignedFilesMoveIntoAFreshArchive) {
  TempDir folder;
  folder.Write("Z_1.p7b", "first");
  folder.Write("Perioada_raportare.p7b", "register");
  folder.Write("raport.pdf", "stays");
  folder.Write("Export_XML_Z1_Z1.zip", "an old archive, not a zip at all");
  std::string error;
  ASSERT_TRUE(MoveP7bIntoZip(folder.path().string(), "Export_XML_Z1_Z1.zip", error)) << error;
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"Export_XML_Z1_Z1.zip", "raport.pdf"}));

  int code = 0;
  zip_t* archive = zip_open((folder.path() / "Export_XML_Z1_Z1.zip").c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(archive, nullptr) << code;
  std::set<std::string> entries;
  // The entries are read back by index to show that the archive holds exactly the moved names and
  // nothing else.
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) entries.insert(zip_get_name(archive, i, 0));
  EXPECT_EQ(entries, (std::set<std::string>{"Z_1.p7b", "Perioada_raportare.p7b"}));
  zip_file_t* file = zip_fopen(archive, "Perioada_raportare.p7b", 0);
  ASSERT_NE(file, nullptr);
  char text[32] = {};
  // Reading one byte less than the buffer leaves room for the terminator. "register" is 8 bytes,
  // so the count and the text together show that the entry came through whole.
  EXPECT_EQ(zip_fread(file, text, sizeof text - 1), 8);
  EXPECT_STREQ(text, "register");
  zip_fclose(file);
  zip_close(archive);
}

TEST(ExportZip, AMissingFolderIsNamed) {
  std::string error;
  // With no folder, the listing yields nothing, and the archive's parent check names the folder,
  // which is also the archive's parent.
  EXPECT_FALSE(MoveP7bIntoZip("/nonexistent/tarvo-export", "x.zip", error));
  EXPECT_EQ(error, "ZIP: /nonexistent/tarvo-export does not exist");
}

TEST(ExportZip, AWholeFolderGoesIntoAnArchiveElsewhere) {
  TempDir work, attachments;
  work.Write("Z_1.p7b", "first");
  work.Write("Perioada_raportare.p7b", "register");
  fs::create_directories(work.path() / "extra");
  work.Write("extra/note.txt", "kept");
  std::string error;
  const fs::path zip_path = attachments.path() / "Arhiva_XML_3_2024.zip";
  ASSERT_TRUE(ZipFolder(work.path().string(), zip_path.string(), error)) << error;
  // The work folder is left intact, and the nested file enters the archive under its relative
  // path.
  EXPECT_EQ(Names(work.path()), (std::set<std::string>{"Z_1.p7b", "Perioada_raportare.p7b", "extra"}));
  int code = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY, &code);
  ASSERT_NE(archive, nullptr) << code;
  std::set<std::string> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) entries.insert(zip_get_name(archive, i, 0));
  EXPECT_EQ(entries, (std::set<std::string>{"Z_1.p7b", "Perioada_raportare.p7b", "extra/note.txt"}));
  zip_close(archive);

  // An archive whose parent folder is missing fails before any file is read.
  EXPECT_FALSE(ZipFolder(work.path().string(), "/nonexistent/tarvo-attachments/a.zip", error));
  EXPECT_EQ(error, "ZIP: /nonexistent/tarvo-attachments does not exist");
}

}  // namespace
}  // namespace tarvo
