/*
 * Tests the mail store against a temporary home folder given by testing::SettingsHome. They cover
 * box creation and its error texts, both name formats, and the marker rules for document and
 * ad-hoc folders. They also check what QueueNewMail writes and which file modes it leaves,
 * destination writing, completeness, replacing moves, and reading hand-written Windows-1250 files.
 * Raw byte helpers compare file contents exactly, CR LF included.
 */
#include "mail/outbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>

#include "common/testing/shared_group.h"
#include "common/text.h"
#include "config/testing/settings_home.h"
#include "mail/testing/local_time.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

class OutboxTest : public ::testing::Test {
 protected:
  // Builds the expected path on its own, so the tests compare it with what the getters return.
  fs::path OutBox() const { return home_.path() / "Mail" / "OutBox"; }
  std::string ErrorLog() const { return home_.Read("error.log"); }
  static std::string ReadFile(const fs::path& path) {
    // Binary mode keeps CR LF and NUL bytes as they are in the comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void WriteFile(const fs::path& path, const std::string& contents) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // code under test reads it.
    std::ofstream(path, std::ios::binary) << contents;
  }

  testing::SettingsHome home_;
};

TEST_F(OutboxTest, GettersCreateEveryBoxUnderTheHome) {
  fs::path folder;
  std::string error;
  ASSERT_TRUE(GetMailOutBoxFolder(folder, error)) << error;
  EXPECT_EQ(folder, OutBox());
  ASSERT_TRUE(GetMailSentBoxFolder(folder, error)) << error;
  ASSERT_TRUE(GetMailErrorBoxFolder(folder, error)) << error;
  ASSERT_TRUE(GetMailTempXmlFolder(folder, error)) << error;
  for (const char* box : {"OutBox", "SentBox", "ErrorBox", "TEMP_XML"}) {
    EXPECT_TRUE(fs::is_directory(home_.path() / "Mail" / box)) << box;
  }
}

TEST_F(OutboxTest, GetterFailuresNameThePathAndTheRootsIsLogged) {
  // A regular file named Mail makes MakeFolder fail. The root error must come back unchanged and
  // also appear in error.log.
  home_.Write("Mail", "a file where the mail root should be");
  fs::path folder;
  std::string error;
  EXPECT_FALSE(GetMailOutBoxFolder(folder, error));
  std::string expected = "Error Creating GeneralMailFolder:" + (home_.path() / "Mail").string();
  EXPECT_EQ(error, expected);
  EXPECT_NE(ErrorLog().find(expected), std::string::npos);

  // The root is restored before the box cases, so each failure below comes from the subfolder
  // step.
  fs::remove(home_.path() / "Mail");
  fs::create_directory(home_.path() / "Mail");
  struct Case {
    const char* box;
    bool (*getter)(fs::path&, std::string&);
    const char* prefix;
  };
  for (const Case& c : {Case{"OutBox", GetMailOutBoxFolder, "Error Creating MailOutBoxFoderPath:"},
                        Case{"SentBox", GetMailSentBoxFolder, "Error Creating MailSentBoxFoderPath:"},
                        Case{"ErrorBox", GetMailErrorBoxFolder, "Error Creating MailErrorBoxFoderPath:"},
                        Case{"TEMP_XML", GetMailTempXmlFolder, "Error Creating XML_Temp_Folder:"}}) {
    // A file with the box's name blocks mkdir. Each case names a different box, so earlier
    // blocking files do not interfere.
    home_.Write(std::string("Mail/") + c.box, "blocking file");
    EXPECT_FALSE(c.getter(folder, error)) << c.box;
    EXPECT_EQ(error, c.prefix + (home_.path() / "Mail" / c.box).string());
  }
}

TEST(MailNames, DocumentNamesArePaddedToSixAndNeverCut) {
  struct Case {
    DocumentMailKind kind;
    const char* number;
    const char* name;
  };
  // "1234567" checks that numbers longer than six digits are never cut.
  for (const Case& c : {Case{DocumentMailKind::kZReport, "7", "Z_000007"},
                        Case{DocumentMailKind::kZReport, " 123 ", "Z_000123"},
                        Case{DocumentMailKind::kZReport, "1234567", "Z_1234567"},
                        Case{DocumentMailKind::kMonthlyExport, "202402", "XML_202402"}}) {
    EXPECT_EQ(DocumentMailName(c.kind, c.number), c.name) << c.number;
  }
}

TEST(MailNames, AdHocNameCarriesTheLocalTimeDayFirst) {
  // LocalTime builds a time_t for the given local time. Month 3 shows as "03", after the day.
  EXPECT_EQ(AdHocMailName("Export_XML_Luna_02_2024", testing::LocalTime(2024, 3, 5, 10, 15, 42)),
            "Export_XML_Luna_02_2024_at_05_03_2024_10_15_42");
}

TEST_F(OutboxTest, DocumentFolderIsMarkedWhenNewAndReusedUnmarkedWhenQueued) {
  fs::path folder, attachments;
  std::string error;
  ASSERT_TRUE(CreateOutBoxFolderDocumentName("Z_000007", folder, attachments, error)) << error;
  EXPECT_EQ(folder, OutBox() / "Z_000007");
  EXPECT_EQ(attachments, folder / "Attachments");
  EXPECT_TRUE(fs::exists(folder / "in_work"));
  EXPECT_TRUE(fs::is_directory(attachments));
  // A new document folder carries the marker, so it is not yet complete.
  EXPECT_FALSE(IsMailFolderComplete(folder));
  ASSERT_TRUE(WriteMailSubject(folder, "first", error)) << error;
  ASSERT_TRUE(DeleteInProgressFile(folder, error)) << error;
  EXPECT_TRUE(IsMailFolderComplete(folder));

  // A second mail for the same Z while the first is queued.
  ASSERT_TRUE(CreateOutBoxFolderDocumentName("Z_000007", folder, attachments, error)) << error;
  EXPECT_FALSE(fs::exists(folder / "in_work"));
  EXPECT_EQ(ReadFile(folder / "subject.txt"), "first");
  // With no marker to delete, DeleteInProgressFile fails and names the marker path.
  EXPECT_FALSE(DeleteInProgressFile(folder, error));
  EXPECT_EQ(error, "DeleteInProgressFile: Error Deleting :" + (folder / "in_work").string());
}

TEST_F(OutboxTest, DocumentFolderFailureNamesThePathThatFailed) {
  fs::create_directories(OutBox() / "Z_000008");
  // A file where Attachments should be makes the final MakeFolder fail on a reused folder.
  WriteFile(OutBox() / "Z_000008" / "Attachments", "a file, not a folder");
  fs::path folder, attachments;
  std::string error;
  EXPECT_FALSE(CreateOutBoxFolderDocumentName("Z_000008", folder, attachments, error));
  EXPECT_EQ(error, "CreateOutBoxFolderDocumentName: Error Creating :" + (OutBox() / "Z_000008" / "Attachments").string());
}

TEST_F(OutboxTest, AdHocFolderMustBeNew) {
  fs::path first, second;
  std::string error;
  // Both calls must fall in the same second; retry when a second boundary split them.
  for (int attempt = 0; attempt < 5; ++attempt) {
    ASSERT_TRUE(CreateEmailFolderForNewMail("Export", first, error)) << error;
    if (!CreateEmailFolderForNewMail("Export", second, error)) break;
    fs::remove_all(first);
    fs::remove_all(second);
  }
  // Equal because mail_folder is set before mkdir fails.
  EXPECT_EQ(second, first);
  std::string expected = "Error Creating CreateEmailFolderForNewMail:" + first.string();
  EXPECT_EQ(error, expected);
  EXPECT_NE(ErrorLog().find(expected), std::string::npos);
  // The failed second call did not touch the first folder, which keeps its marker and Attachments.
  EXPECT_TRUE(fs::exists(first / "in_work"));
  EXPECT_TRUE(fs::is_directory(first / "Attachments"));
}

TEST_F(OutboxTest, QueuedMailIsCompleteWithCrLfTextsAndACopyOfTheAttachments) {
  fs::path source = home_.path() / "export";
  fs::create_directories(source / "sub");
  // The NUL and 0xff bytes check that attachments are copied byte for byte, and the non-ASCII name
  // checks file-name handling.
  WriteFile(source / "Raport_lună.pdf", std::string("%PDF\0\x01\xff", 7));
  WriteFile(source / "sub" / "inner.xml", "<a/>");
  fs::path folder;
  std::string error;
  ASSERT_TRUE(QueueNewMail("Export_A4200", "a@b.ro", "Subiect ăîșț", "rand 1\nrand 2\r\nrand 3\r", source, folder,
                           error))
      << error;
  EXPECT_EQ(folder.parent_path(), OutBox());
  EXPECT_TRUE(StartsWith(folder.filename().string(), "Export_A4200_at_"));
  EXPECT_FALSE(fs::exists(folder / "in_work"));
  EXPECT_TRUE(IsMailFolderComplete(folder));
  EXPECT_EQ(ReadFile(folder / "destination.txt"), "a@b.ro");
  EXPECT_EQ(ReadFile(folder / "subject.txt"), "Subiect ăîșț");
  // A lone LF, a CR LF pair and a lone trailing CR each become one CR LF.
  EXPECT_EQ(ReadFile(folder / "body.txt"), "rand 1\r\nrand 2\r\nrand 3\r\n");
  EXPECT_EQ(ReadFile(folder / "Attachments" / "Raport_lună.pdf"), std::string("%PDF\0\x01\xff", 7));
  EXPECT_EQ(ReadFile(folder / "Attachments" / "sub" / "inner.xml"), "<a/>");
}

// A mail holds reports, exports and addresses: its folders and files are
// the program's user's (and its group's), whatever the source's modes.
TEST_F(OutboxTest, AMailIsReadableByNobodyElse) {
  // Without a umask, the modes seen are exactly the ones the outbox requests.
  testing::NoUmask no_umask;  // the modes seen are the ones the outbox asks for
  fs::path source = home_.path() / "export";
  fs::create_directories(source / "sub");
  WriteFile(source / "open.pdf", "%PDF");
  WriteFile(source / "private.pdf", "%PDF");
  WriteFile(source / "sub" / "inner.xml", "<a/>");
  // Three source modes check the cap: 0666 narrows to 0640, 0600 stays as it is, and a 0777 folder
  // narrows to 0750.
  fs::permissions(source / "open.pdf", static_cast<fs::perms>(0666));
  fs::permissions(source / "private.pdf", static_cast<fs::perms>(0600));
  fs::permissions(source / "sub", static_cast<fs::perms>(0777));
  fs::path folder;
  std::string error;
  ASSERT_TRUE(QueueNewMail("Z", "a@b.ro", "Subiect", "Text", source, folder, error)) << error;
  struct Case {
    fs::path path;
    mode_t mode;
  };
  for (const Case& c : {Case{home_.path() / "Mail", 0750}, Case{OutBox(), 0750}, Case{folder, 0750},
                        Case{folder / "Attachments", 0750}, Case{folder / "destination.txt", 0640},
                        Case{folder / "subject.txt", 0640}, Case{folder / "body.txt", 0640},
                        Case{folder / "Attachments" / "open.pdf", 0640},
                        Case{folder / "Attachments" / "private.pdf", 0600},
                        Case{folder / "Attachments" / "sub", 0750},
                        Case{folder / "Attachments" / "sub" / "inner.xml", 0640}}) {
    EXPECT_EQ(testing::AccessOf(c.path).mode, c.mode) << c.path;
  }
  fs::path document, attachments;
  // Also checks the marker made by CreateInProgressFile for a document folder.
  ASSERT_TRUE(CreateOutBoxFolderDocumentName("Z_000001", document, attachments, error)) << error;
  EXPECT_EQ(testing::AccessOf(document / "in_work").mode, 0640u);
}

TEST_F(OutboxTest, DestinationsAreOneAddressALineOrNothingAtAll) {
  fs::path folder = home_.path() / "mail";
  fs::create_directory(folder);
  std::string error;
  // " " and "" join to " \r\n\r\n", which trims to nothing, so the Z error is returned.
  EXPECT_FALSE(WriteZReportDestinations(folder, {" ", ""}, error));
  EXPECT_EQ(error, "No destinations are available for Email-Z Reporting");
  EXPECT_FALSE(WriteMonthlyExportDestinations(folder, {}, error));
  EXPECT_EQ(error, "No destinations are available for XML Reporting");
  // Neither failing call may leave a destination file behind.
  EXPECT_FALSE(fs::exists(folder / "destination.txt"));

  ASSERT_TRUE(WriteZReportDestinations(folder, {"a@b.ro", "c@d.ro"}, error)) << error;
  // The trim removes the final CR LF.
  EXPECT_EQ(ReadFile(folder / "destination.txt"), "a@b.ro\r\nc@d.ro");
}

TEST_F(OutboxTest, WriteFailureGivesThePathAndTheSystemsMessage) {
  // The parent folder does not exist, so the atomic write fails with ENOENT.
  fs::path path = home_.path() / "missing" / "subject.txt";
  std::string error;
  EXPECT_FALSE(WriteMailTextFile(path, "x", error));
  EXPECT_EQ(error, "Error Writing to " + path.string() + " : No such file or directory");
}

TEST_F(OutboxTest, OnlyFoldersWithContentAndNoMarkerAreComplete) {
  fs::path folder = OutBox() / "Z_000001";
  fs::create_directories(folder);
  // Completeness needs both conditions: some content and no marker.
  EXPECT_FALSE(IsMailFolderComplete(folder));  // empty: a producer has just made it
  std::string error;
  ASSERT_TRUE(CreateInProgressFile(folder, error)) << error;
  WriteFile(folder / "subject.txt", "s");
  EXPECT_FALSE(IsMailFolderComplete(folder));
  ASSERT_TRUE(DeleteInProgressFile(folder, error)) << error;
  EXPECT_TRUE(IsMailFolderComplete(folder));
}

TEST_F(OutboxTest, MoveReplacesAFolderOfTheSameNameInTheBox) {
  fs::path sent;
  std::string error;
  ASSERT_TRUE(GetMailSentBoxFolder(sent, error)) << error;
  fs::create_directories(sent / "Z_000002" / "Attachments");
  WriteFile(sent / "Z_000002" / "Attachments" / "old.txt", "old");
  fs::path folder = OutBox() / "Z_000002";
  fs::create_directories(folder);
  WriteFile(folder / "subject.txt", "new");
  ASSERT_TRUE(MoveMailFolder(folder, sent, error)) << error;
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(ReadFile(sent / "Z_000002" / "subject.txt"), "new");
  // The old folder's Attachments is gone, so the target was replaced rather than merged.
  EXPECT_FALSE(fs::exists(sent / "Z_000002" / "Attachments"));
}

TEST_F(OutboxTest, HandWrittenFilesInTheRomanianCodePageAreReadAsUtf8) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // The first case's byte-order mark is dropped. The second case's bytes are not valid UTF-8 and
  // are read as Windows-1250, and plain ASCII passes through unchanged.
  for (const Case& c : {Case{"\xEF\xBB\xBFLun\xC4\x83", "Lună"}, Case{"Lun\xE3 \xBA", "Lună ş"},
                        Case{"plain", "plain"}}) {
    WriteFile(home_.path() / "t.txt", c.bytes);
    std::string text, error;
    ASSERT_TRUE(ReadMailTextFile(home_.path() / "t.txt", text, error)) << error;
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace tarvo
