/*
 * Checks RemoveMessagesFromFile on three files: one with messages, one with nothing to delete, and
 * one that does not exist.
 */
#include "device/answer_text.h"

#include <gtest/gtest.h>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

TEST(RemoveMessagesFromFile, DropsOldCommentsButKeepsTheErrorHandlingMarker) {
  TempDir dir;
  // Both message lines go and the marker stays. The sale line loses its surrounding blanks, and
  // the blank lines left at the end disappear with the final Trim.
  dir.Write("r.bon", "#WeHandleErrors\r\n  S,1,______,_,__;Apa;1;1;1;0;1;0;0;BUC  \r\n\r\n\r\n#Linia 1 | x\r\n#ErrorCode:EndOfPaper\r\n");
  std::string error;
  EXPECT_TRUE(RemoveMessagesFromFile((dir.path() / "r.bon").string(), error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(dir.Read("r.bon"), "#WeHandleErrors\r\nS,1,______,_,__;Apa;1;1;1;0;1;0;0;BUC");

  dir.Write("clean.bon", "  untouched  \n");  // nothing to delete: the file stays as it was
  EXPECT_TRUE(RemoveMessagesFromFile((dir.path() / "clean.bon").string(), error));
  EXPECT_EQ(dir.Read("clean.bon"), "  untouched  \n");

  EXPECT_TRUE(RemoveMessagesFromFile((dir.path() / "missing.bon").string(), error));  // always succeeds
  EXPECT_EQ(error.rfind("RemoveMessagesFromFile | ", 0), 0u) << error;
}

}  // namespace
}  // namespace tarvo
