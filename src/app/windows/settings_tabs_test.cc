// What the settings tabs send to the page and accept from it.
#include "app/windows/settings_tabs.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "config/settings.h"
#include "config/testing/settings_home.h"

namespace tarvo {
namespace {

// Table-driven: each row gives a field kind, a value sent by the page, the expected verdict and,
// for kStore rows only, the stored text; in the other rows that last column is never compared. The
// rows show a number stored untrimmed, UTF-8 upper-casing ("ă" to "Ă"), an empty text accepted and
// the mask kept.
TEST(SettingsTabs, ValuesThePageSendsAreCheckedByTheirKind) {
  struct Case {
    ConsoleField field;
    std::string value;
    ConsoleValue expected;
    std::string stored;
  };
  const Case cases[] = {
      {ConsoleField::kFlag, "1", ConsoleValue::kStore, "1"},
      {ConsoleField::kFlag, "0", ConsoleValue::kStore, "0"},
      {ConsoleField::kFlag, "2", ConsoleValue::kRefused, ""},
      {ConsoleField::kFlag, "", ConsoleValue::kRefused, ""},
      {ConsoleField::kText, "kg", ConsoleValue::kStore, "kg"},
      {ConsoleField::kText, "", ConsoleValue::kStore, ""},
      {ConsoleField::kText, "kg\r\nSERIALCOMPORT=/dev/null", ConsoleValue::kRefused, ""},
      {ConsoleField::kUpperText, "factura ă", ConsoleValue::kStore, "FACTURA Ă"},
      {ConsoleField::kUpperText, "a\nb", ConsoleValue::kRefused, ""},
      {ConsoleField::kNumber, " 25 ", ConsoleValue::kStore, " 25 "},
      {ConsoleField::kNumber, "25a", ConsoleValue::kRefused, ""},
      {ConsoleField::kSecret, "parola noua", ConsoleValue::kStore, "parola noua"},
      {ConsoleField::kSecret, kSecretMask, ConsoleValue::kKeep, ""},
      {ConsoleField::kSecret, "x\ry", ConsoleValue::kRefused, ""},
      {ConsoleField::kHidden, "1", ConsoleValue::kRefused, ""},
  };
  for (const Case& c : cases) {
    std::string stored;
    // The setting's key plays no part, since CheckConsoleValue reads only setting.field.
    ConsoleValue result = CheckConsoleValue({"Key", c.field}, c.value, stored);
    // Streams the value into the failure message so a failing row can be told apart.
    EXPECT_EQ(result, c.expected) << c.value;
    if (c.expected == ConsoleValue::kStore) {
      EXPECT_EQ(stored, c.stored) << c.value;
    }
  }
}

// The file's keys are written in upper case while the view asks for PrintQr and DefaultUnit, so
// the expected values rely on key lookup that ignores case.
TEST(SettingsTabs, ThePageSeesFlagsAsBooleansAndNeverASecretInClear) {
  testing::SettingsHome home;
  home.WriteSettings({{"PRINTQR", "1"}, {"DEFAULTUNIT", "kg"}, {"SMTP_PASSWORD", "parola"}});
  std::string error;
  ASSERT_TRUE(home.LoadSettings(error)) << error;
  nlohmann::json view = ConsoleSettingsView({{"PrintQr", ConsoleField::kFlag},
                                             {"DefaultUnit", ConsoleField::kText},
                                             {"SMTP_PASSWORD", ConsoleField::kSecret},
                                             {"SMTP_USER_NAME", ConsoleField::kSecret}});
  // SMTP_USER_NAME is never written, so it shows as "" rather than the mask: an unset secret is
  // told apart from a set one.
  EXPECT_EQ(view, (nlohmann::json{
                      {"PrintQr", true}, {"DefaultUnit", "kg"}, {"SMTP_PASSWORD", kSecretMask}, {"SMTP_USER_NAME", ""}}));
  // Searches the whole dumped view, so the clear password may not turn up under any key.
  EXPECT_EQ(view.dump().find("parola"), std::string::npos);
}

// The console's list comes from the key table: what the window shows, and
// nothing that would let a page move the driver's port or folders.
TEST(SettingsTabs, TheConsoleShowsOnlyTheKeysTheTableMarks) {
  // EXPECT_EQ on the vectors compares order too; marking a new key in the table, or reordering it,
  // fails here until this list changes with it.
  std::vector<std::string> keys;
  for (const auto& setting : Settings::ConsoleSettings()) keys.push_back(setting.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"ExtensiiBon", "PermiteCifManual", "DivideValuesBy100", "EMailSubject",
                                            "DefaultUnit", "AutomaticOldCUIWithInvoice", "AutomaticOldCUITextToFind",
                                            "AutoCorrectTotal", "DrawerType", "DrawerPort", "SMTP_USE_OWN_SERVER",
                                            "SMTP_SERVER", "SMTP_PORT", "SMTP_USER_NAME", "SMTP_PASSWORD", "PrintQr"}));
}

}  // namespace
}  // namespace tarvo
