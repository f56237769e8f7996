#include "update/duk_versions.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(ParseDukVersions, ReadsEntriesAndNamesTheirArchives) {
  std::vector<DukEntry> entries;
  std::string error;
  ASSERT_TRUE(ParseDukVersions("\r\n DUK_jre=5\r\nduk_Tool=2024.1\r\n\r\n", entries, error)) << error;
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "DUK_jre");
  EXPECT_EQ(entries[0].version, "5");
  EXPECT_EQ(entries[0].ArchiveName(), "jre.rar");
  EXPECT_EQ(entries[1].name, "duk_Tool");
  EXPECT_EQ(entries[1].ArchiveName(), "Tool.rar");
}

TEST(ParseDukVersions, RefusesAnEmptyListAndANameThatIsNoDukFile) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "GetOnlineVersions: list of files is empty"},
      {" \r\n ", "GetOnlineVersions: list of files is empty"},
      {"DUK_jre=5\nJRE_other=1", "GetOnlineVersions: JRE_other=1 does not look like a DUK_FILE"},
      {"DUK_jre=5\n\nDUK_b=1", "GetOnlineVersions:  does not look like a DUK_FILE"},
  };
  for (const auto& c : cases) {
    std::vector<DukEntry> entries;
    std::string error;
    EXPECT_FALSE(ParseDukVersions(c.text, entries, error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace tarvo
