// The answer file a point-of-sale program reads back after a receipt, and the
// ".out" copy of the printed lines.
#include "receipt/answer_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "device/catalogue.h"

namespace tarvo {
namespace {

// One table row: a label shown when it fails, the facts, and the exact expected text.
struct AnswerCase {
  const char* what;
  AnswerFileFacts facts;
  std::string text;
};

TEST(ScanAnswerFile, TextFromTheFacts) {
  const std::string block = "[Answer]\nCommandName=close_fiscal_receipt\nAllreceipt=0012\nFiscReceipt=7\n";
  // The LF block comes out with CR LF, and every row's serial and nZrep lines follow its block.
  const AnswerCase cases[] = {
      {"closed receipt", {block, "0012", "7", "DY448120", "4"},
       "[Answer]\r\nCommandName=close_fiscal_receipt\r\nAllreceipt=0012\r\nFiscReceipt=7\r\n"
       "SlipNumber=12\r\nnFNum=7\r\nDeviceSerial=DY448120\r\nnZrep=5\r\n"},
      {"numbers that are not numbers", {block, " 12 ", "x7", "DY448120", std::nullopt},
       "[Answer]\r\nCommandName=close_fiscal_receipt\r\nAllreceipt=0012\r\nFiscReceipt=7\r\n"
       "SlipNumber=12\r\nnFNum=0\r\nDeviceSerial=DY448120\r\nnZrep=0\r\n"},
      {"a report was the last command", {"[Answer]\nCommandName=Report\nnRep=3\n", std::nullopt, std::nullopt,
                                         "DY1", "0"},
       "[Answer]\r\nCommandName=Report\r\nnRep=3\r\nDeviceSerial=DY1\r\nnZrep=1\r\n"},
      {"no command kept, no Z yet", {"", std::nullopt, std::nullopt, "", "0"}, "DeviceSerial=\r\nnZrep=1\r\n"},
      {"Z query gave no number", {"", std::nullopt, std::nullopt, "S", ""}, "DeviceSerial=S\r\nnZrep=0\r\n"},
  };
  // The label names the failing row, because the rows share one assertion.
  for (const auto& c : cases) EXPECT_EQ(AnswerFileText(c.facts), c.text) << c.what;
}

TEST(ScanAnswerFile, FactsFromTheLastCommand) {
  // Each command lookup below needs the catalogue to be built first.
  BuildCatalogue();
  std::string error;
  ASSERT_NE(CommandWithCommandCode(56, error), nullptr) << error;
  ComandaDatecs close = *CommandWithCommandCode(56, error);
  // The two outputs are set as the device would answer a close.
  close.outputs.ParameterWithName("Allreceipt", error)->value = "31";
  close.outputs.ParameterWithName("FiscReceipt", error)->value = "4";
  // The slip number keeps its text as given; only AnswerFileText turns it into a whole number.
  AnswerFileFacts facts = AnswerFactsFor(&close);
  EXPECT_EQ(facts.slip_number, "31");
  EXPECT_EQ(facts.fiscal_number, "4");
  EXPECT_NE(facts.answer_block.find("CommandName=close_fiscal_receipt\n"), std::string::npos);

  // Another command that answers the same names gives no receipt numbers.
  ASSERT_NE(CommandWithCommandCode(48, error), nullptr) << error;
  // This command also has an Allreceipt output, but its code is not the close code, so no numbers
  // are taken.
  ComandaDatecs open = *CommandWithCommandCode(48, error);
  open.outputs.ParameterWithName("Allreceipt", error)->value = "31";
  facts = AnswerFactsFor(&open);
  EXPECT_FALSE(facts.slip_number.has_value());
  EXPECT_FALSE(facts.fiscal_number.has_value());
  // Its block is still kept.
  EXPECT_FALSE(facts.answer_block.empty());

  // A null command gives empty facts.
  facts = AnswerFactsFor(nullptr);
  EXPECT_EQ(facts.answer_block, "");
}

TEST(ScanAnswerFile, WrittenUnderTheInputNameReplacingAnOlderOne) {
  TempDir folder;
  // The older, longer content shows that the whole file is replaced and no tail of the old text is
  // left.
  folder.Write("x.bon", "old answer that is longer than the new one .........................");
  std::string error;
  ASSERT_TRUE(WriteAnswerFile(folder.path(), "x.bon", {"", std::nullopt, std::nullopt, "S", "2"}, error)) << error;
  // The Z "2" becomes nZrep=3, and an empty block writes only these two lines.
  EXPECT_EQ(folder.Read("x.bon"), "DeviceSerial=S\r\nnZrep=3\r\n");
  // The write into a folder that does not exist fails and sets an error text.
  EXPECT_FALSE(WriteAnswerFile(folder.path() / "missing", "x.bon", {}, error));
  EXPECT_NE(error, "");
}

TEST(ScanOutFile, HeadersFilledWithTheLineNumberModuloTen) {
  std::vector<std::string> lines;
  // Eleven lines, each with one placeholder header, before two of them are replaced.
  for (int i = 1; i <= 11; ++i) lines.push_back("S,1,______,_,__;Paine;" + std::to_string(i));
  // A line with no header is copied unchanged but still counts as a position.
  lines[2] = "54,text without header";
  // Both headers on the fourth line get the same digit, 4.
  lines[3] = "P,1,______,_,__;a|C,1,______,_,__;0;5";
  std::string text = OutFileText(lines);
  std::vector<std::string> expected = {
      "S,1,001111,1,Ok;Paine;1", "S,1,001111,2,Ok;Paine;2", "54,text without header",
      "P,1,001111,4,Ok;a|C,1,001111,4,Ok;0;5",
  };
  for (int i = 5; i <= 11; ++i) {
    expected.push_back("S,1,001111," + std::to_string(i % 10) + ",Ok;Paine;" + std::to_string(i));
  }
  std::string joined;
  for (const auto& line : expected) joined += line + "\r\n";
  EXPECT_EQ(text, joined);
}

TEST(ScanOutFile, NamedLikeTheInputInTheScanFolder) {
  const std::filesystem::path scan = "/scan";
  EXPECT_EQ(OutFilePath(scan, "x.bon"), "/scan/x.out");
  // Only the last extension is replaced.
  EXPECT_EQ(OutFilePath(scan, "x.y.inp"), "/scan/x.y.out");
  EXPECT_EQ(OutFilePath(scan, "x"), "/scan/x.out");
  // An input that is itself a ".out" file would come back as a new receipt.
  EXPECT_EQ(OutFilePath(scan, "x.out"), "");
  EXPECT_EQ(OutFilePath(scan, "x.OUT"), "");
}

TEST(ScanOutFile, WrittenFromThePrintedFile) {
  TempDir scan;
  // The printed file sits in a subfolder; its copy goes into the scan folder itself.
  std::filesystem::create_directory(scan.path() / "BonWORK");
  scan.Write("BonWORK/x.bon", "S,1,______,_,__;P\xe2ine;1\r\nT,1,______,_,__;0;1;;;;\r\n");
  std::string error;
  ASSERT_TRUE(WriteOutFile(scan.path() / "BonWORK" / "x.bon", scan.path(), error)) << error;
  // Windows-1250 input ("â" is 0xE2) comes out as UTF-8.
  EXPECT_EQ(scan.Read("x.out"), "S,1,001111,1,Ok;P\xc3\xa2ine;1\r\nT,1,001111,2,Ok;0;1;;;;\r\n");
  // A printed file that does not exist fails the write.
  EXPECT_FALSE(WriteOutFile(scan.path() / "BonWORK" / "gone.bon", scan.path(), error));
}

}  // namespace
}  // namespace tarvo
