/*
 * Tests the command table through its public lookups: its size and missing codes, and the
 * attribute bits as they land in the flags. It also covers name and parameter lookups with their
 * error texts and log side effect, ResetValues on a copy, the refusal of duplicate codes and late
 * inputs, and the firmware cut. Each fixture points the program home at a fresh temporary folder,
 * so error.log lands there. BuildCatalogue defines the table only on its first call in the
 * process.
 */
#include "device/catalogue.h"

#include <gtest/gtest.h>

#include "common/home.h"
#include "common/temp_dir.h"
#include "common/text.h"

namespace tarvo {
namespace {

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The home is set before anything can log, so the log test below reads this test's own folder.
    SetProgramHome(home_.path());
    BuildCatalogue();
  }
  const ComandaDatecs& Command(int code) {
    std::string error;
    const ComandaDatecs* command = CommandWithCommandCode(code, error);
    EXPECT_NE(command, nullptr) << error;
    return *command;
  }
  TempDir home_;
};

TEST_F(CatalogueTest, HoldsExactlyTheKnownCommands) {
  // The count equals the number of Define calls, skip entry included; 255, 202 and 49 are codes
  // with no definition.
  EXPECT_EQ(Catalogue().size(), 38u);
  for (int missing : {255, 202, 49}) {
    std::string error;
    EXPECT_EQ(CommandWithCommandCode(missing, error), nullptr);
    EXPECT_EQ(error, "CommandWithCommandCode| Command Code:" + std::to_string(missing) + " not found");
  }
}

TEST_F(CatalogueTest, AttributesOfTheCommandsThatChangeExecution) {
  EXPECT_TRUE(Command(58).NeedsOpenReceipt);
  EXPECT_TRUE(Command(57).NeedsOpenReceipt);
  EXPECT_TRUE(Command(57).CheckPrintingStatus);
  EXPECT_FALSE(Command(110).AllowedOnOpenReceipt);
  EXPECT_TRUE(Command(107).AcceptNotPerformed);
  EXPECT_TRUE(Command(107).IgnoreExtraAnswerFields);
  EXPECT_TRUE(Command(79).TextAnswer);
  EXPECT_FALSE(Command(39).CheckPrintingStatus);
  EXPECT_TRUE(Command(38).CheckPrintingStatus);
  int hidden = 0;
  for (const auto& output : Command(110).outputs.Parameters()) hidden += output.hidden_from_answer;
  EXPECT_EQ(hidden, 3);
  // Index 9 is the first starred output, stored without its '*'.
  EXPECT_EQ(Command(110).outputs.Parameters()[9].name, "ZRepNo");
}

TEST_F(CatalogueTest, NameLookupIsExactAndPrefersTheLowerCode) {
  std::string error;
  // Codes 94 and 79 share this name, and the ascending scan reaches 79 first; a change of case in
  // the name is not found.
  const ComandaDatecs* command = CommandWithCommandName("get_z_report_by_date", error);
  ASSERT_NE(command, nullptr);
  EXPECT_EQ(command->code, 79);
  EXPECT_EQ(CommandWithCommandName("Get_z_report_by_date", error), nullptr);
  EXPECT_EQ(error, "CommandWithCommandCode| Command Name:Get_z_report_by_date not found");
}

TEST_F(CatalogueTest, ParameterLookups) {
  std::string error;
  ComandaDatecs cash = Command(70), rates = Command(97), report = Command(95);
  EXPECT_EQ(cash.outputs.ParameterWithName("CASH", error)->name, "Cash");
  EXPECT_EQ(rates.outputs.ParameterWithName("Code", error), nullptr);
  // Checked right after the "Code" miss and before "Nope", so its absence shows that the "Code"
  // miss logged nothing.
  EXPECT_FALSE(home_.Exists("error.log"));  // "Code" is looked for on purpose
  EXPECT_EQ(rates.outputs.ParameterWithName("Nope", error), nullptr);
  EXPECT_EQ(error, "CommandParameterList::ParameterWithName Name:Nope not found");
  EXPECT_TRUE(Contains(home_.Read("error.log"), "Name:Nope not found"));

  EXPECT_EQ(report.inputs.ParameterWithIndex(2, error), nullptr);
  // Command 95 has two inputs, Start and Stop, so index 2 is one past the end. Command 97 has
  // none, which gives MaxIndex=-1.
  EXPECT_EQ(error, " CommandParameterList::ParameterWithIndex Index:2 and MaxIndex=1");
  EXPECT_EQ(rates.inputs.ParameterWithIndex(0, error), nullptr);
  EXPECT_EQ(error, " CommandParameterList::ParameterWithIndex Index:0 and MaxIndex=-1");
}

TEST_F(CatalogueTest, ResetEmptiesValuesButKeepsTheLink) {
  ComandaDatecs vat = Command(96);
  for (auto& input : vat.inputs.Parameters()) input.value = "x";
  vat.status_bytes = "123456";
  vat.ResultNotPerformed = true;
  auto day_totals = std::make_shared<const ComandaDatecs>(Command(110));
  vat.LinkedCommand = day_totals;
  // Values belong to the copy: the catalogue's description stays empty.
  EXPECT_EQ(Command(96).inputs.JoinedValues(), ",,,,");
  ResetValues(vat);
  EXPECT_EQ(vat.inputs.JoinedValues(), ",,,,");
  EXPECT_TRUE(vat.status_bytes.empty());
  EXPECT_FALSE(vat.ResultNotPerformed);
  EXPECT_EQ(vat.LinkedCommand, day_totals);
  EXPECT_EQ(Command(97).inputs.JoinedValues(), "");
}

TEST_F(CatalogueTest, DefinitionMistakesAreRefused) {
  auto duplicate = std::make_unique<ComandaDatecs>();
  duplicate->code = 90;
  try {
    RegisterCommand(std::move(duplicate));
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Command:90 already defined");
  }
  ComandaDatecs command;
  command.AddOutput("A");
  // With one output present, the guard (two or more outputs) has not yet tripped.
  command.AddInput("Early");  // one output is still fine
  command.AddOutput("B");
  try {
    command.AddInput("Late");
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Input Late added after output parameters add");
  }
}

TEST_F(CatalogueTest, DiagnosticStructureCutsTheFirmwareAtTheFirstBlank) {
  ComandaDatecs diag = Command(90);
  // Indices follow the Define order for code 90: 0 is FirmwareRev and 4 is SerialNumber.
  diag.outputs.Parameters()[0].value = "ONL-01-1.05 12Mar25 1200";
  diag.outputs.Parameters()[4].value = "DT123456";
  Diagnostic_Structure info = DiagnosticFromCommand(diag);
  EXPECT_EQ(info.FirmwareRev, "ONL-01-1.05");
  EXPECT_EQ(info.SerialNumber, "DT123456");
}

}  // namespace
}  // namespace tarvo
