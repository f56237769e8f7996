#include "http/print_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/home.h"
#include "common/temp_dir.h"
#include "receipt/brannic.h"

namespace tarvo {
namespace {

using Lines = std::vector<std::string>;

constexpr char kSale[] = "S,1,______,_,__;Apa;3;1;1;1;1;0;0;BUC";
constexpr char kCash[] = "T,1,______,_,__;0;5.00;;;;";

// The home folder is the test's own, where an error log would appear.
class PrintRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { SetProgramHome(home_.path()); }

  static JsonValue Parse(const std::string& text) {
    JsonValue value;
    std::string error;
    EXPECT_TRUE(ParseJsonObject(text, value, error)) << text << ": " << error;
    return value;
  }

  TempDir home_;
};

struct RequestCase {
  const char* body;
  const char* syntax;  // as echoed
  Lines lines;         // on success
  const char* error;   // "" for success
};

const RequestCase kRequests[] = {
    {R"({"syntax":" FPrint ","commands":["S,1,______,_,__;Apa;3;1;1;1;1;0;0;BUC"]})", "fprint", {kSale}, ""},
    {R"({"syntax":"fprint","commands":["", "   ", "  T,1,______,_,__;0;5.00;;;;\t"]})", "fprint", {kCash}, ""},
    // Members are looked up by trimmed name; other members are ignored.
    {R"({" commands ":["T,1,______,_,__;0;5.00;;;;"],"client":"pos 3","syntax ":"FPRINT"})", "fprint", {kCash}, ""},
    {R"({"syntax":"simplu","commands":["X^"]})", "simplu", {"Z,1,______,_,__;0;"}, ""},
    // FPrint lines pass through a simplu request unchanged.
    {R"({"syntax":"Simplu","commands":["S^Apa^300^1000^BUC^1","T,1,______,_,__;0;5.00;;;;"," z^ "]})", "simplu",
     {kSale, kCash, "Z,1,______,_,__;1;"}, ""},
    // Element errors name the index in the array, empties included.
    {R"({"syntax":"fprint","commands":["S,1,______,_,__;Apa;3;1;1;1;1;0;0;BUC", 5]})", "fprint", {},
     "commands[1] must be a string"},
    {R"({"syntax":"fprint","commands":["", "", {"line":"x"}]})", "fprint", {}, "commands[2] must be a string"},
    {R"({"syntax":"fprint","commands":["", null]})", "fprint", {}, "commands[1] is NULL"},
    {R"({"syntax":"simplu","commands":[true,"X^"]})", "simplu", {}, "commands[0] must be a string"},
    // A line break inside a command would smuggle in another receipt line.
    {R"({"syntax":"fprint","commands":["S,1,______,_,__;Apa;3;1;1;1;1;0;0;BUC\nZ,1,______,_,__;1;"]})", "fprint", {},
     "commands[0] holds a line break; send each receipt line as a command of its own"},
    {R"({"syntax":"simplu","commands":["S^Apa^300^1000^BUC^1","P^1^300\r\nZ^"]})", "simplu", {},
     "commands[1] holds a line break; send each receipt line as a command of its own"},
    // Line numbers count only the commands that were kept.
    {R"({"syntax":"fprint","commands":["S,1,______,_,__;Apa;3;1;1;1;1;0;0;BUC","","T,1,______,_,__;0;5.00;;;;",)"
     R"(" hello "]})",
     "fprint", {}, "Line 3 is not a valid FPrint command: hello"},
    // Kind letters are upper case only; the header needs 16 characters.
    {R"({"syntax":"fprint","commands":["s,1,______,_,__;Apa;3;1;1;1;1;0;0;BUC"]})", "fprint", {},
     "Line 1 is not a valid FPrint command: s,1,______,_,__;Apa;3;1;1;1;1;0;0;BUC"},
    {R"({"syntax":"fprint","commands":["T,1,______,_,_"]})", "fprint", {},
     "Line 1 is not a valid FPrint command: T,1,______,_,_"},
    {R"({"syntax":"fprint","commands":["X^"]})", "fprint", {}, "Line 1 is not a valid FPrint command: X^"},
    {R"({"syntax":"simplu","commands":["X^","DP^abc"]})", "simplu", {},
     "Simplu conversion failed. Line 2 is not a valid FPrint command: DP^abc"},
    // A sale the converter refuses is still 16 characters starting with S, so
    // it passes as FPrint here and fails later, when the receipt is checked.
    {R"({"syntax":"simplu","commands":["S^Apa^300^1000^BUC"]})", "simplu", {"S^Apa^300^1000^BUC"}, ""},
    {R"({"syntax":"simplu","commands":["hello"]})", "simplu", {},
     "Simplu conversion failed. Line 1 is not a valid FPrint command: hello"},
    // The commands member.
    {R"({"syntax":"fprint"})", "fprint", {}, "Missing or invalid field: commands. Expected JSON array."},
    {R"({"syntax":"fprint","commands":"X^"})", "fprint", {}, "Missing or invalid field: commands. Expected JSON array."},
    {R"({"syntax":"fprint","Commands":["X^"]})", "fprint", {}, "Missing or invalid field: commands. Expected JSON array."},
    {R"({"syntax":"simplu","commands":[]})", "simplu", {}, "commands array is empty"},
    {R"({"syntax":"fprint","commands":[""," \t\r\n",""]})", "fprint", {},
     "commands array does not contain any non-empty command"},
    // The syntax member.
    {R"({"syntax":"tarvo","commands":["T,1,______,_,__;0;5.00;;;;"]})", "tarvo", {},
     "Tarvo syntax conversion is not implemented yet"},
    {R"({"syntax":"fprint2","commands":["T,1,______,_,__;0;5.00;;;;"]})", "fprint2", {},
     "Invalid syntax. Allowed values are: fprint, simplu, tarvo"},
    {R"({"commands":["T,1,______,_,__;0;5.00;;;;"]})", "", {}, "Missing required field: syntax"},
    {R"({"syntax":"  ","commands":["T,1,______,_,__;0;5.00;;;;"]})", "", {}, "Missing required field: syntax"},
    {R"({"syntax":1,"commands":["T,1,______,_,__;0;5.00;;;;"]})", "", {}, "Missing required field: syntax"},
};

TEST_F(PrintRequestTest, ConvertsRequests) {
  for (const RequestCase& c : kRequests) {
    SCOPED_TRACE(c.body);
    const JsonValue request = Parse(c.body);
    Lines lines = {"left over"};
    std::string syntax, error;
    const bool ok = ConvertPrintRequest(&request, &lines, syntax, error);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ok, *c.error == '\0');
    EXPECT_EQ(syntax, c.syntax);
    if (ok) {
      EXPECT_EQ(lines, c.lines);
    }
  }
}

TEST_F(PrintRequestTest, MissingInputsAreReported) {
  const JsonValue request = Parse(R"({"syntax":"fprint","commands":["T,1,______,_,__;0;5.00;;;;"]})");
  Lines lines;
  std::string syntax, error;
  EXPECT_FALSE(ConvertPrintRequest(nullptr, &lines, syntax, error));
  EXPECT_EQ(error, "JSON root object is NULL");
  EXPECT_FALSE(ConvertPrintRequest(&request, nullptr, syntax, error));
  EXPECT_EQ(error, "Output FPrint list is NULL");
  EXPECT_FALSE(ExtractCommands(nullptr, &lines, error));
  EXPECT_EQ(error, "JSON root object is NULL");
  EXPECT_FALSE(ExtractCommands(&request, nullptr, error));
  EXPECT_EQ(error, "Output command list is NULL");
  EXPECT_FALSE(ValidateFPrintLines(nullptr, error));
  EXPECT_EQ(error, "FPrint command list is NULL");
  lines.clear();
  EXPECT_FALSE(ValidateFPrintLines(&lines, error));
  EXPECT_EQ(error, "FPrint command list is empty");
}

// Validation on its own also meets lists that did not come from
// ExtractCommands: blank lines are allowed and the text is reported trimmed.
TEST_F(PrintRequestTest, ValidationAllowsBlankLinesAndNamesTheFirstBadOne) {
  std::string error;
  const Lines good = {kSale, "", " \t", kCash};
  EXPECT_TRUE(ValidateFPrintLines(&good, error)) << error;
  const Lines bad = {kSale, "", "\tTL^Multumim \r", "hello"};
  EXPECT_FALSE(ValidateFPrintLines(&bad, error));
  EXPECT_EQ(error, "Line 3 is not a valid FPrint command: TL^Multumim");
}

// One row per prefix of the older line language, in the order it is tried.
TEST_F(PrintRequestTest, SimpluLinesBecomeFPrintLines) {
  struct Case {
    const char* simplu;
    const char* fprint;
  };
  const Case cases[] = {
      {"S^Paine^250^1000^BUC^1", "S,1,______,_,__;Paine;2.5;1;1;1;1;0;0;BUC"},
      {"DP^1000", "C,1,______,_,__;1;10;;;;"},
      {"DV^150", "C,1,______,_,__;3;1.5;;;;"},
      {"MP^550", "C,1,______,_,__;0;5.5;;;;"},
      {"MV^200", "C,1,______,_,__;2;2;;;;"},
      {"ST^", "T,1,______,_,__;4;;;;;"},
      {"TL^Va;multumim", "P,1,______,_,__;Va@$multumim;;;;;"},
      {"P^2^1550", "T,1,______,_,__;1;15.5;;;;"},
      {"CF^RO12345678", "K,1,______,_,__;RO12345678;;;;;"},
      {"I^10000", "I,1,______,_,__;0;100;;;;"},
      {"O^1250", "I,1,______,_,__;1;12.5;;;;"},
      {"X^", "Z,1,______,_,__;0;"},
      {"Z^", "Z,1,______,_,__;1;"},
      // Not converted: no prefix, a failed sale, an FPrint line.
      {"69,1N", "69,1N"},
      {"S^Apa^abc^1000^BUC^1", "S^Apa^abc^1000^BUC^1"},
      {kCash, kCash},
  };
  Lines lines;
  Lines expected;
  for (const Case& c : cases) {
    lines.push_back(c.simplu);
    expected.push_back(c.fprint);
  }
  ConvertSimpluLines(lines);
  EXPECT_EQ(lines, expected);
  // A client's bad lines never reach the error log (the receipt driver's do).
  EXPECT_FALSE(std::filesystem::exists(home_.path() / "error.log"));
  Lines from_a_file = {"S^Apa^abc^1000^BUC^1"};
  ConvertBrannicLines(from_a_file);
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "error.log"));
}

}  // namespace
}  // namespace tarvo
