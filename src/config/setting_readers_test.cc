/*
 * Tests the typed readers against a real settings store loaded from a temporary home, each case
 * rewriting the file and then setting the value in memory so untrimmed text reaches the reader.
 * The tables pin which texts count as a flag or a number, that an absent key yields the registered
 * default and an unloaded store the readers' fallbacks, that keys match regardless of case, and
 * that each key constant finds its registered entry.
 */
#include "config/setting_readers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "common/temp_dir.h"
#include "common/text.h"
#include "config/setting_keys.h"
#include "config/settings.h"
#include "config/testing/settings_home.h"

namespace tarvo {
namespace {

// Each case sets the value as a file or the console may leave it (nullopt:
// the key is absent from settings.ini and keeps its registered default).
class SettingReadersTest : public ::testing::Test {
 protected:
  // Points PROGRAMDATA at a temporary folder, so the store's handling of an older per-machine file
  // happens there rather than in the environment's own folder.
  void SetUp() override { setenv("PROGRAMDATA", program_data_.path().c_str(), 1); }
  void TearDown() override { unsetenv("PROGRAMDATA"); }

  void Load(const char* key, const std::optional<std::string>& value) {
    // Released first so the next load builds a fresh store from the rewritten file.
    home_.ReleaseSettings();
    if (value) {
      // Only the key's presence matters here; its real value is set in memory below.
      home_.WriteSettings({{key, "placeholder"}});
    } else {
      home_.WriteSettings({});
    }
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    // Set in memory, so blanks around the value reach the reader as they
    // would from a console edit (the file's reader trims them itself).
    if (value) {
      ASSERT_TRUE(Settings::Find(key)->SetValue(*value));
    }
  }

  TempDir program_data_;
  testing::SettingsHome home_;
};

// An absent key reads the registered default "0", so it is off; "01", "+1" and "-0" are off
// because the trimmed text must equal "1" or "-1" exactly.
TEST_F(SettingReadersTest, AFlagIsOnOnlyForOneAndMinusOne) {
  const struct {
    std::optional<std::string> value;
    bool on;
  } cases[] = {
      {std::nullopt, false}, {"", false},     {"   ", false},  {"0", false},   {"1", true},
      {"-1", true},          {" 1 ", true},   {"\t-1", true},  {"2", false},   {"yes", false},
      {"true", false},       {"01", false},   {"+1", false},   {"1x", false},  {"-0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("value: " + c.value.value_or("<absent>"));
    Load(setting_key::kAutoCorrectTotal, c.value);
    EXPECT_EQ(ReadFlag(setting_key::kAutoCorrectTotal), c.on);
    if (c.value) {
      // The text form must agree with the store read for every case the file can hold.
      EXPECT_EQ(FlagIsOn(*c.value), c.on);
    }
  }
}

// The absent case yields 115200 from the key table, not 0: only text that is present but
// unreadable becomes 0. 2147483648 is one past the largest 32-bit int, so it fails the parse.
TEST_F(SettingReadersTest, TheLinkSpeedIsTheNumberOrZeroNeverAGuess) {
  const struct {
    std::optional<std::string> value;
    int speed;
  } cases[] = {
      {std::nullopt, 115200},  // the registered default
      {"", 0},
      {"  ", 0},
      {"9600", 9600},
      {" 19200 ", 19200},
      {"+38400", 38400},
      {"fast", 0},
      {"9600 baud", 0},
      {"12345", 12345},  // not a line speed: the serial port names it
      {"-9600", -9600},
      {"2147483648", 0},  // beyond a 32-bit number
      {"99999999999999999999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("value: " + c.value.value_or("<absent>"));
    Load(setting_key::kSerialComSpeed, c.value);
    // Set after Load, so each case also checks that the port is read independently of the speed.
    Settings::Find(setting_key::kSerialComPort)->SetValue("/dev/ttyUSB0");
    const DeviceLinkSettings link = ReadDeviceLink();
    EXPECT_EQ(link.speed, c.speed);
    EXPECT_EQ(link.port_name, "/dev/ttyUSB0");
  }
}

// The absent case reads the registered "25" as a number; texts that fail the parse, such as
// "25.5", "0x19" or one past either 32-bit limit, give the caller's 7.
TEST_F(SettingReadersTest, ANumberFallsBackToTheCallersDefault) {
  const struct {
    std::optional<std::string> value;
    int number;
  } cases[] = {
      {std::nullopt, 25},  // the registered default, read as a number
      {"", 7},           {" ", 7},           {"abc", 7},        {"587", 587},       {" 465\t", 465},
      {"-3", -3},        {"2147483647", 2147483647},            {"2147483648", 7}, {"-2147483649", 7},
      {"25.5", 7},       {"0x19", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("value: " + c.value.value_or("<absent>"));
    Load(setting_key::kSmtpPort, c.value);
    EXPECT_EQ(ReadNumber(setting_key::kSmtpPort, 7), c.number);
  }
}

// With no store loaded, the port reads its "-1" fallback and the speed, flag and number read as if
// their text were absent or unreadable.
TEST_F(SettingReadersTest, WithoutALoadedStoreTheLinkIsUnsetAndFlagsOff) {
  home_.ReleaseSettings();
  const DeviceLinkSettings link = ReadDeviceLink();
  EXPECT_EQ(link.port_name, "-1");
  EXPECT_EQ(link.speed, 0);
  EXPECT_FALSE(ReadFlag(setting_key::kPrintQr));
  EXPECT_EQ(ReadNumber(setting_key::kSmtpPort, 25), 25);
}

TEST_F(SettingReadersTest, AFileWrittenByAnOlderVersionReadsTheSame) {
  // Mixed case keys and the "-1" a Windows profile function wrote for yes.
  home_.ReleaseSettings();
  // Keys are found after trimming and upper-casing, so any case in the file matches.
  home_.WriteSettings({{"serialcomport", "/dev/ttyS3"}, {"SERIALCOMSPEED", "57600"}, {"printqr", "-1"}});
  std::string error;
  ASSERT_TRUE(home_.LoadSettings(error)) << error;
  const DeviceLinkSettings link = ReadDeviceLink();
  EXPECT_EQ(link.port_name, "/dev/ttyS3");
  EXPECT_EQ(link.speed, 57600);
  EXPECT_TRUE(ReadFlag(setting_key::kPrintQr));
}

TEST_F(SettingReadersTest, EveryKeyConstantNamesARegisteredKey) {
  // The key table keeps its own literals (docs/settings.md is checked
  // against them); a constant spelt differently would read nothing.
  home_.ReleaseSettings();
  std::string error;
  ASSERT_TRUE(home_.LoadSettings(error)) << error;
  const char* const keys[] = {
      setting_key::kCommunicationType,
      setting_key::kSerialComPort,
      setting_key::kSerialComSpeed,
      setting_key::kScanFolder,
      setting_key::kTCPComIP,
      setting_key::kScanStarted,
      setting_key::kExtensiiBon,
      setting_key::kPermiteCifManual,
      setting_key::kLastSerialNumberRead,
      setting_key::kDivideValuesBy100,
      setting_key::kNrOfEmailAddresses,
      setting_key::kEMailSubject,
      setting_key::kDefaultUnit,
      setting_key::kAutomaticOldCUIWithInvoice,
      setting_key::kAutomaticOldCUITextToFind,
      setting_key::kAutoCorrectTotal,
      setting_key::kOldAnswerFile,
      setting_key::kDateLastAutoXML,
      setting_key::kZOperationsMinutesDelay,
      setting_key::kDrawerType,
      setting_key::kDrawerPort,
      setting_key::kDukConfigVersion,
      setting_key::kDukJreVersion,
      setting_key::kDukLibVersion,
      setting_key::kDukOutsideVersion,
      setting_key::kSmtpUseOwnServer,
      setting_key::kSmtpServer,
      setting_key::kSmtpPort,
      setting_key::kSmtpUserName,
      setting_key::kSmtpPassword,
      setting_key::kSmtpBuiltinServer,
      setting_key::kSmtpBuiltinSender,
      setting_key::kSmtpBuiltinPassword,
      setting_key::kSmtpCaFile,
      setting_key::kPrintQr,
      setting_key::kQrCount,
      setting_key::kReceiptPassword,
      setting_key::kOperatorResetPassword,
      setting_key::kPrintOrigins,
      setting_key::kExportLibrary,
      setting_key::kUpdateServiceUrl,
      setting_key::kUpdatePublicKey,
  };
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    ASSERT_NE(Settings::Find(key), nullptr);
    // Registered keys are stored trimmed and upper-cased, so Key() equals the upper-cased
    // constant.
    EXPECT_EQ(Settings::Find(key)->Key(), ToUpperAscii(key));
  }
}

}  // namespace
}  // namespace tarvo
