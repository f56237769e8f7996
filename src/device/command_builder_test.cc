/*
 * Checks the command builder against the built catalogue. It covers how command-text notations
 * split into inputs and reach the wire, which lines fail and with what text, and that each build
 * is its own copy. It also covers the control-byte filter, answers filling outputs (PLU names,
 * header lines, extra fields) and password masking. Fixture tests set the program home to a
 * temporary directory and build the catalogue before each test; the DeviceSafeText test uses
 * neither.
 */
#include "device/command_builder.h"

#include <gtest/gtest.h>

#include "common/home.h"
#include "common/temp_dir.h"
#include "device/catalogue.h"
#include "device/frame.h"

namespace tarvo {
namespace {

// SetProgramHome runs before BuildCatalogue, so the catalogue is built with the temporary home
// already in place.
class CommandBuilderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramHome(home_.path());
    BuildCatalogue();
  }
  // Held by the fixture, so the directory lasts for the whole test.
  TempDir home_;
};

TEST_F(CommandBuilderTest, NotationCases) {
  // inputs lists only the first inputs to compare, and wire_data is RequestData's comma join of
  // all inputs. "95,5,7" has no separator, so "5,7" stays one value beside an empty second.
  // "96,1\b" gives five inputs, four of them empty, hence "1,,,,".
  struct Case {
    std::string line;
    int code;
    std::vector<std::string> inputs;  // values of the first inputs
    std::string wire_data;
  } cases[] = {
      {"95,5\b7", 95, {"5", "7"}, "5,7"},
      {"95,5,7", 95, {"5,7", ""}, "5,7,"},
      {"95,5[\\t]7", 95, {"5", "7"}, "5,7"},
      {"95,5[\\T]7", 95, {"5", "7"}, "5,7"},
      {"95,5[\t]7", 95, {"5", "7"}, "5,7"},
      {"95,5^7", 95, {"5", "7"}, "5,7"},
      {"95,5^", 95, {"5^", ""}, "5^,"},           // data of 2 characters keeps "^"
      {"107,PA^1^x", 107, {"PA^1^x"}, "PA^1^x"},  // PLU programming keeps "^"
      {"96,1[\\t][\\t]", 96, {"1", "", "", "", ""}, "1,,,,"},
      {"96,1\b\b", 96, {"1", "", "", "", ""}, "1,,,,"},
      {"96,1\b", 96, {"1", "", "", "", ""}, "1,,,,"},
      {"130,", 130, {}, ""},
      {"130", 130, {}, ""},
      {"96,p\bA\bB\bC\bD", 96, {"p", "A", "B", "C", "D"}, "p,A,B,C,D"},
  };
  for (const auto& c : cases) {
    std::string error;
    std::optional<ComandaDatecs> command = CommandBuilder(c.line, error);
    // A case that fails to build stops the test, printing its line and the builder's error.
    ASSERT_TRUE(command) << c.line << ": " << error;
    EXPECT_EQ(command->code, c.code) << c.line;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
      EXPECT_EQ(command->inputs.Parameters()[i].value, c.inputs[i]) << c.line << " input " << i;
    }
    // The wire form also covers the inputs not listed in the case.
    EXPECT_EQ(RequestData(*command), c.wire_data) << c.line;
  }
}

// Two builds of one command are two values: filling one changes neither the
// other nor the catalogue's description.
TEST_F(CommandBuilderTest, EveryBuildIsACopyOfItsOwn) {
  std::string error;
  std::optional<ComandaDatecs> first = CommandBuilder("95,1\b2", error);
  std::optional<ComandaDatecs> second = CommandBuilder("95,3\b4", error);
  ASSERT_TRUE(first && second) << error;
  EXPECT_EQ(first->inputs.JoinedValues(), "1,2");
  EXPECT_EQ(second->inputs.JoinedValues(), "3,4");
  // Only the second build gets an answer; the first must keep its empty output Answer.
  ASSERT_TRUE(FillAnswerParameters(*second, "report", error)) << error;
  EXPECT_EQ(first->OutputValue("Answer"), "");
  // The catalogue's 95 still joins its two empty inputs as ",", so neither build wrote into it.
  EXPECT_EQ(CommandWithCommandCode(95, error)->inputs.JoinedValues(), ",");
  EXPECT_EQ(CommandWithCommandCode(95, error)->OutputValue("Answer"), "");
}

TEST_F(CommandBuilderTest, BadLinesGiveTheirErrors) {
  // Only code-read errors carry the "CommandBuilder|" prefix; lookup and input errors come through
  // as the catalogue gives them. "96,1\b2\b3\b4\b5\b6" has six values for five inputs and fails at
  // index 5. "export_xml" is read as a command name.
  struct Case {
    std::string line;
    std::string error;
  } cases[] = {
      {"x", "CommandBuilder|ReadCommandCodeFromLine| : Text length is < 2 not enough to read command \n\t|Text=x"},
      {"ab,1", "CommandBuilder|ReadCommandCodeFromLine| : Not a valid integer command code found \n\t|Text=ab,1"},
      {"255,PrnQuality[\\t][\\t]", "CommandWithCommandCode| Command Code:255 not found"},
      {"96,1\b2\b3\b4\b5\b6",
       "Input configure_ActiveTaxRates  CommandParameterList::ParameterWithIndex Index:5 and MaxIndex=4"},
      {"export_xml", "CommandWithCommandCode| Command Name:export_xml not found"},
      {"S,1,______,_,__;Apa;1;1;1;1;", "FPrint line conversion is not available"},
  };
  for (const auto& c : cases) {
    std::string error;
    // An empty optional means the line did not build.
    EXPECT_FALSE(CommandBuilder(c.line, error)) << c.line;
    EXPECT_EQ(error, c.error) << c.line;
  }
}

TEST_F(CommandBuilderTest, BlankLineIsSkip) {
  std::string error;
  // Whitespace trims to empty, which builds the skip command rather than failing.
  std::optional<ComandaDatecs> command = CommandBuilder("   ", error);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->code, kSkipCommandCode);
}

// The receipt layer converts FPrint lines (receipt_line.h); the text it
// hands on keeps "^", and a failure names the line as written.
TEST_F(CommandBuilderTest, ConvertedLinesKeepTheirCaret) {
  std::string error;
  // The FPrint line as written plus its command text. Since a converted text skips caret
  // splitting, 54's single input keeps "Cafea^mare".
  std::optional<ComandaDatecs> command =
      CommandBuilder(ConvertedLine{"P,1,______,_,__;Cafea^mare;;;;;", "54,Cafea^mare"}, error);
  ASSERT_TRUE(command) << error;
  EXPECT_EQ(command->code, 54);
  EXPECT_EQ(command->InputValue("Text"), "Cafea^mare");
  // A command text with the same data would have two values: 54 has one input.
  EXPECT_FALSE(CommandBuilder("54,Cafea^mare", error));
  // An empty command text builds the skip command, as a blank line does.
  command = CommandBuilder(ConvertedLine{"H,1,______,_,__;", ""}, error);
  ASSERT_TRUE(command) << error;
  EXPECT_EQ(command->code, kSkipCommandCode);
}

// No fixture: DeviceSafeText reads nothing from the catalogue.
TEST(DeviceSafeTextTest, ControlBytesNeverReachTheDevice) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    char kept;
    std::string safe;
  } cases[] = {
      {"Paine alba", '\0', "Paine alba"},
      {"Apa\x1b[1m plata", '\0', "Apa[1m plata"},
      {"A\x07" "B\0C\x01" "D\x03\x04\x05\x15\x16" "E"s, '\0', "ABCDE"},
      {"A\tB\nC\rD\vE\fF", '\0', "A B C D E F"},
      {"\x7f" "DEL", '\0', "DEL"},
      {"P\xC3\xA2ine \xC8\x99i m\xC4\x83r", '\0', "P\xC3\xA2ine \xC8\x99i m\xC4\x83r"},  // UTF-8 untouched
      {"\x08", '\0', ""},
      {"", '\n', ""},
      // One separator of the device's own survives: the last, which ends the
      // text the value starts with; earlier ones belong to that text.
      {"PA1,1,NA\nME\n,1", '\n', "PA1,1,NA ME\n,1"},
      {"P1,Dept\x01" "1\nA,0,9,1", '\n', "P1,Dept1\nA,0,9,1"},
      {"P1,BUC\t3", '\t', "P1,BUC\t3"},
      {"Tichet\tmasa\t4", '\t', "Tichet masa\t4"},
      {"a\nb\t3", '\t', "a b\t3"},
      {"a\tb", '\n', "a b"},
      {"no separator", '\n', "no separator"},
  };
  // Brackets make leading and trailing blanks visible in a failure.
  for (const auto& c : cases) {
    EXPECT_EQ(DeviceSafeText(c.text, c.kept), c.safe) << "[" << c.text << "]";
  }
}

TEST_F(CommandBuilderTest, ControlBytesInTextsAreCleanedButSeparatorsKept) {
  // Runs the filter through CommandBuilder. "196,P1,BUC\t3" ends in a comma because 196's second
  // input is empty. "54,...[\\t]" loses its trailing separator. In "53,\t3\b10.\t00" only the
  // first value keeps its tab.
  struct Case {
    std::string line;
    std::string wire_data;
  } cases[] = {
      {"54,Paine\x1b\x07\x01 alba[\\t]", "Paine alba"},
      {"54,Paine\nalba", "Paine alba"},
      {"42,\x01\x05\x03" "text", "text"},
      {"107,PA1,1,PAI\nNE\n,1", "PA1,1,PAI NE\n,1"},
      {"131,P1,Dept.\x01" "1\nA,0,9,1", "P1,Dept.1\nA,0,9,1"},
      {"196,P1,BUC\t3", "P1,BUC\t3,"},
      {"53,\t3\b10.00", "\t3,10.00"},
      {"53,Card\x1b\t1\b5.00", "Card\t1,5.00"},
      {"53,\t3\b10.\t00", "\t3,10. 00"},  // only the first input is read in two parts
      {"95,5\b7", "5,7"},                // the input separator still separates
  };
  for (const auto& c : cases) {
    std::string error;
    std::optional<ComandaDatecs> command = CommandBuilder(c.line, error);
    ASSERT_TRUE(command) << c.line << ": " << error;
    EXPECT_EQ(RequestData(*command), c.wire_data) << c.line;
  }
}

TEST_F(CommandBuilderTest, AnswerFieldsFillTheOutputs) {
  std::string error;
  // A plain copy of the catalogue description; filling outputs needs no inputs.
  ComandaDatecs pay = *CommandWithCommandCode(53, error);
  EXPECT_TRUE(FillAnswerParameters(pay, "F,0.00", error));
  EXPECT_EQ(pay.OutputValue("PaidCode"), "F");
  // Three fields for 53's two outputs fail at index 2, since 53 does not ignore extra fields.
  EXPECT_FALSE(FillAnswerParameters(pay, "F,0.00,extra", error));
  EXPECT_EQ(error, "receipt_Fiscal_Total  CommandParameterList::ParameterWithIndex Index:2 and MaxIndex=1");

  ComandaDatecs unit = *CommandWithCommandCode(196, error);  // ignores extra fields
  // 196 ignores extra fields, so "more" is skipped. Answers are not filtered, so the tab in
  // "BUC\t3" stays.
  EXPECT_TRUE(FillAnswerParameters(unit, "P,1,BUC\t3,more", error)) << error;
  EXPECT_EQ(unit.OutputValue("Text"), "BUC\t3");

  ComandaDatecs sale = *CommandWithCommandCode(58, error);  // no outputs, empty answer
  // An empty answer returns before any split, so a command without outputs still succeeds.
  EXPECT_TRUE(FillAnswerParameters(sale, "", error));
}

TEST_F(CommandBuilderTest, PluNamesKeepTheirCommas) {
  std::string error;
  // Mode F reads a PLU, which turns on the comma protection for the name.
  std::optional<ComandaDatecs> plu = CommandBuilder("107,F", error);
  ASSERT_TRUE(plu);
  ASSERT_TRUE(FillAnswerParameters(*plu, "P,12,0,A,5.50,0,0,APA, PLATA, 0.5L\n5941234,7,0,0", error)) << error;
  // The name's commas come back and its LF stays, so the name and barcode stay one output.
  EXPECT_EQ(plu->OutputValue("NameAndBarcode"), "APA, PLATA, 0.5L\n5941234");
  EXPECT_EQ(plu->OutputValue("Dept"), "7");
  // Programming answers (PA) are split plainly.
  plu = CommandBuilder("107,PA", error);
  ASSERT_TRUE(FillAnswerParameters(*plu, "P,12", error));
  EXPECT_EQ(plu->OutputValue("PLU"), "12");
}

TEST_F(CommandBuilderTest, HeaderTextAnswerIsSplitIntoLines) {
  std::string error;
  std::optional<ComandaDatecs> text = CommandBuilder("149,R", error);
  ASSERT_TRUE(text);
  // One line: the comma stays inside the single output.
  EXPECT_TRUE(FillAnswerParameters(*text, "SC MAGAZIN, SRL", error));
  EXPECT_EQ(text->OutputValue("Text"), "SC MAGAZIN, SRL");
  // "A\r\nB" splits into more than one line, beyond 149's single output.
  EXPECT_FALSE(FillAnswerParameters(*text, "A\r\nB", error));  // 149 has one output
}

TEST_F(CommandBuilderTest, PasswordsAreMaskedInShownCommandTexts) {
  EXPECT_EQ(RedactCommandText("48,1\b4321"), "48,***");
  EXPECT_EQ(RedactCommandText("104,1\b0000"), "104,***");
  // 96 carries a password too, so all its data is masked.
  EXPECT_EQ(RedactCommandText("96,pass\b19\b9\b5\b0"), "96,***");
  // 58 carries no password and is shown unchanged.
  EXPECT_EQ(RedactCommandText("58,+1*1,A@5"), "58,+1*1,A@5");
}

}  // namespace
}  // namespace tarvo
