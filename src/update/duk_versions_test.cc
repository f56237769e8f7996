/*
 * Table-driven tests of the DUK list parser and the archive-name rule. They cover an accepted list
 * with CRLF endings and mixed-case prefixes, the exact error text of each refusal, and which names
 * count as bare file names.
 */
#include "update/duk_versions.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(ParseDukVersions, ReadsEntriesAndNamesTheirArchives) {
  std::vector<DukEntry> entries;
  std::string error;
  // The leading and trailing blank lines are trimmed away. The DUK prefix matches in any case, but
  // the key keeps its own case, so "duk_Tool" gives "Tool.rar".
  ASSERT_TRUE(ParseDukVersions("\r\n DUK_jre=5\r\nduk_Tool=2024.1\r\n\r\n", entries, error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "DUK_jre");
  EXPECT_EQ(entries[0].version, "5");
  EXPECT_EQ(entries[0].ArchiveName(), "jre.rar");
  EXPECT_EQ(entries[1].name, "duk_Tool");
  EXPECT_EQ(entries[1].ArchiveName(), "Tool.rar");
}

// In the inner-blank-line case the error quotes an empty line, which is why two spaces follow the
// colon. The path cases pass the prefix test and fail only the archive-name test.
TEST(ParseDukVersions, RefusesAnEmptyListAndANameThatIsNoDukFile) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "GetOnlineVersions: list of files is empty"},
      {" \r\n ", "GetOnlineVersions: list of files is empty"},
      {"DUK_jre=5\nJRE_other=1", "GetOnlineVersions: JRE_other=1 does not look like a DUK_FILE"},
      {"DUK_jre=5\n\nDUK_b=1", "GetOnlineVersions:  does not look like a DUK_FILE"},
      // The file is not signed: a name must never lead out of DUK/temp.
      {"DUK_jre=5\nDUK_/etc/x=1", "GetOnlineVersions: DUK_/etc/x=1 does not name a plain archive file"},
      {"DUK_../../x=1", "GetOnlineVersions: DUK_../../x=1 does not name a plain archive file"},
      {"DUK_a/../../x=1", "GetOnlineVersions: DUK_a/../../x=1 does not name a plain archive file"},
      {"DUK_..\\x=1", "GetOnlineVersions: DUK_..\\x=1 does not name a plain archive file"},
      {"DUK_=1", "GetOnlineVersions: DUK_=1 does not name a plain archive file"},
      {"DUK=1", "GetOnlineVersions: DUK=1 does not name a plain archive file"},
      {"DUK_jre 6=1", "GetOnlineVersions: DUK_jre 6=1 does not name a plain archive file"},
      {"DUK_jre\x01=1", "GetOnlineVersions: DUK_jre\x01=1 does not name a plain archive file"},
  };
  // Each case gets a fresh vector and error string, so no row can pass because of an earlier row's
  // output.
  for (const auto& c : cases) {
    std::vector<DukEntry> entries;
    std::string error;
    EXPECT_FALSE(ParseDukVersions(c.text, entries, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(IsPlainArchiveName, OnlyAFileNameOfItsOwn) {
  // "...rar" passes because only the exact names ".", ".." and ".rar" are refused, not every name
  // made of dots. The last row is refused because each byte above 0x7F fails on its own.
  const std::pair<const char*, bool> cases[] = {
      {"jre.rar", true},       {"DUKIntegrator-1.2_b.rar", true}, {"...rar", true},  {"x", true},
      {"", false},             {".", false},                      {"..", false},     {".rar", false},
      {"../x.rar", false},     {"/etc/x.rar", false},             {"a/b.rar", false}, {"a\\b.rar", false},
      {"a b.rar", false},      {"a\nb.rar", false},               {"\xc8\x99.rar", false},
  };
  for (const auto& [name, plain] : cases) EXPECT_EQ(IsPlainArchiveName(name), plain) << name;
}

}  // namespace
}  // namespace tarvo
