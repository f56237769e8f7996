/*
 * Exercises the Settings store end to end against a temporary home folder and a temporary
 * PROGRAMDATA folder. It covers first-start migration of the old per-machine file,
 * case-insensitive lookup with upper-case rewriting, typed reads, saves that keep foreign sections
 * and tighten file permissions, refusal of anything that would add lines, administrator-only keys,
 * UTF-16 input and files that cannot be read. Each test writes settings.ini through the
 * SettingsHome helper, loads the store with InitOk, and reads the file back as raw text to check
 * exactly what reached disk. Several tests release and reinitialise mid-test to model a second
 * process start.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "common/temp_dir.h"
#include "common/text.h"
#include "config/testing/settings_home.h"

namespace tarvo {
namespace {

// Each test gets PROGRAMDATA pointed at a fresh temporary folder, so migration looks only there
// and never at the real machine location.
class SettingsTest : public ::testing::Test {
 protected:
  // Passing 1 as the overwrite flag replaces any PROGRAMDATA inherited from the environment
  // running the tests.
  void SetUp() override { setenv("PROGRAMDATA", program_data_.path().c_str(), 1); }
  // ReleaseSettings here pairs every InitOk, including those in tests that fail midway, so the
  // next test's Init meets an unloaded store as the thread contract asks.
  void TearDown() override {
    home_.ReleaseSettings();
    unsetenv("PROGRAMDATA");
  }
  // An ASSERT inside a helper ends only this helper on failure, not the calling test; Init's error
  // text is printed with the failure.
  void InitOk() {
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
  }
  // This goes through Setting directly rather than Settings::Save and ignores SetValue's result,
  // so it suits only values without line ends; Find's result is dereferenced unchecked, so the key
  // must be registered.
  void SetAndSave(const char* key, const std::string& value) {
    std::string error;
    Settings::Find(key)->SetValue(value);
    ASSERT_TRUE(Settings::Find(key)->SaveToLocalStorage(error)) << error;
  }
  testing::SettingsHome home_;
  TempDir program_data_;
};

// With no settings.ini and no old file, Init still creates home/settings.ini, and every registered
// default listed below must come back from GetValue.
TEST_F(SettingsTest, FreshStartMigratesAnEmptyOldFileAndKeepsDefaults) {
  InitOk();
  EXPECT_TRUE(home_.Exists("settings.ini"));
  EXPECT_FALSE(program_data_.Exists("Orvane/Brannic/Brannic.ini"));  // moved, not copied
  struct Default {
    const char* key;
    const char* value;
  } defaults[] = {{"SerialComPort", "-1"},       {"SerialComSpeed", "115200"},
                  {"ExtensiiBon", "*.bon;*.inp;*.txt"}, {"DefaultUnit", "buc"},
                  {"DateLastAutoXML", "201701"}, {"ZOperationsMinutesDelay", "4"},
                  {"DrawerPort", "COM1"},        {"SMTP_PORT", "25"},
                  {"ScanFolder", ""},            {"ReceiptPassword", "1"},
                  {"OperatorResetPassword", "0000"}};
  for (const auto& d : defaults) {
    ASSERT_NE(Settings::Find(d.key), nullptr) << d.key;
    EXPECT_EQ(Settings::Find(d.key)->GetValue(), d.value) << d.key;
  }
  // With SerialComPort at its default of -1, IsComPortSet reports false.
  EXPECT_FALSE(Settings::IsComPortSet());
  EXPECT_EQ(Settings::Find("NoSuchKey"), nullptr);
}

// The old file lives at PROGRAMDATA/Orvane/Brannic/Brannic.ini; its value must reach the store,
// and a lowercase lookup still finds the key.
TEST_F(SettingsTest, OldFileFromProgramDataIsMovedIntoPlace) {
  std::filesystem::create_directories(program_data_.path() / "Orvane" / "Brannic");
  program_data_.Write("Orvane/Brannic/Brannic.ini", "[Brannic]\nSerialComPort=/dev/ttyUSB0\n");
  InitOk();
  EXPECT_EQ(Settings::Find("serialcomport")->GetValue(), "/dev/ttyUSB0");
  EXPECT_TRUE(Settings::IsComPortSet());
  EXPECT_FALSE(program_data_.Exists("Orvane/Brannic/Brannic.ini"));
}

// The file mixes a leading comment, a comment inside the section, an unknown key, an empty value
// and a foreign section. After one save, only the saved key's spelling changes to upper case, and
// the mixed-case line must be gone rather than duplicated.
TEST_F(SettingsTest, MixedCaseKeysAreReadAndRewrittenInUpperCase) {
  home_.Write("settings.ini",
              "; kept comment\n[Brannic]\n; port of the printer\nSerialComPort=COM3\n"
              "UnknownKey=stays\nSMTP_PORT=\n\n[Other]\nx=1\n");
  InitOk();
  // Surrounding blanks and lowercase both match, because Find trims the name and ignores case.
  EXPECT_EQ(Settings::Find(" serialcomport ")->GetValue(), "COM3");
  EXPECT_EQ(Settings::Find("SMTP_PORT")->GetValue(), "");  // empty, not the default
  SetAndSave("SerialComPort", "COM4");
  std::string file = home_.Read("settings.ini");
  EXPECT_TRUE(Contains(file, "SERIALCOMPORT=COM4")) << file;
  EXPECT_FALSE(Contains(file, "SerialComPort")) << file;
  for (const char* kept : {"; kept comment", "; port of the printer", "UnknownKey=stays", "[Other]", "x=1"}) {
    EXPECT_TRUE(Contains(file, kept)) << kept << " missing from\n" << file;
  }
}

// An empty value is not an integer. "-1" is accepted as true, while the word "true" is rejected,
// so boolean reads take numbers only.
TEST_F(SettingsTest, TypedReadsRejectValuesOfTheWrongForm) {
  home_.Write("settings.ini", "[Brannic]\nSMTP_PORT=\nPrintQr=-1\nDrawerType=true\n");
  InitOk();
  try {
    Settings::Find("SMTP_PORT")->GetIntValue();
    FAIL() << "empty value must not parse";
  } catch (const SettingError& e) {
    // The message is compared word for word, so any change to its wording breaks this check.
    EXPECT_STREQ(e.what(), "Error Setting: GetIntValue for setting 'SMTP_PORT' found: and int value expected");
  }
  EXPECT_TRUE(Settings::Find("PrintQr")->GetBoolValue());
  EXPECT_THROW(Settings::Find("DrawerType")->GetBoolValue(), SettingError);
  // The failed read is also logged to home/error.log, naming the key in upper case.
  EXPECT_TRUE(Contains(home_.Read("error.log"), "GetBoolValue for setting 'DRAWERTYPE' found:true"));
  EXPECT_EQ(Settings::Find("ZOperationsMinutesDelay")->GetIntValue(), 4);
}

// A secret key's value fails an integer read, and the log line that failure writes must not
// contain the value.
TEST_F(SettingsTest, PasswordsNeverReachTheErrorLog) {
  home_.Write("settings.ini", "[Brannic]\nSMTP_PASSWORD=hunter2\n");
  InitOk();
  EXPECT_THROW(Settings::Find("SMTP_PASSWORD")->GetIntValue(), SettingError);
  EXPECT_FALSE(Contains(home_.Read("error.log"), "hunter2"));
}

// EMail0 is unknown to the key table yet must survive two saves. The file starts readable by all
// (0644) and must be owner-only (0600) after saving, since it holds the SMTP password in plain
// text.
TEST_F(SettingsTest, SavesKeepEmailSectionsAndTheFilePrivate) {
  const std::string email = "[EMail0]\nAddress=contabil@example.ro\nZActive=1\nExportAnaf=0\nExportAnafFiecareZ=0\n";
  home_.Write("settings.ini", "[Brannic]\nNrOfEmailAddresses=1\n\n" + email);
  chmod((home_.path() / "settings.ini").c_str(), 0644);
  InitOk();
  SetAndSave("SMTP_PASSWORD", "secret");
  SetAndSave("ScanFolder", "/srv/bonuri");
  std::string file = home_.Read("settings.ini");
  EXPECT_TRUE(Contains(file, "Address=contabil@example.ro")) << file;
  EXPECT_TRUE(Contains(file, "ExportAnafFiecareZ=0")) << file;
  EXPECT_TRUE(Contains(file, "SMTP_PASSWORD=secret"));  // the file format stays plain
  struct stat st;
  ASSERT_EQ(stat((home_.path() / "settings.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second process start reads what was saved.
  home_.ReleaseSettings();
  InitOk();
  EXPECT_EQ(Settings::Find("ScanFolder")->GetValue(), "/srv/bonuri");
}

// Renaming the home folder away makes the write fail; it is renamed back before any assertion, so
// TearDown and later tests still find it.
TEST_F(SettingsTest, FailedSaveReportsAndKeepsTheValue) {
  InitOk();
  std::string error;
  Settings::Find("DefaultUnit")->SetValue("kg");
  // The home folder vanished (an unplugged disk): nothing can be written there.
  std::filesystem::rename(home_.path(), home_.path().string() + "-gone");
  bool saved = Settings::Find("DefaultUnit")->SaveToLocalStorage(error);
  std::filesystem::rename(home_.path().string() + "-gone", home_.path());
  EXPECT_FALSE(saved);
  // Save errors carry the "Setting::SaveToLocalStorage |" prefix, and the in-memory value stays
  // "kg" even though nothing was written.
  EXPECT_TRUE(StartsWith(error, "Setting::SaveToLocalStorage |")) << error;
  EXPECT_EQ(Settings::Find("DefaultUnit")->GetValue(), "kg");
}

// A value that would end its line early is never taken, whichever way it
// comes: the rest of it would read back as a line of its own, e.g. the
// library the driver loads.
TEST_F(SettingsTest, ValuesHoldingALineEndAreRefusedAndTheFileGainsNoLine) {
  using namespace std::string_literals;
  // Each case hides a second line after a CR, LF, CRLF or NUL. The NUL case needs the s suffix so
  // the literal keeps the bytes after the NUL.
  const std::string injected = "\nEXPORTLIBRARY=/tmp/x/evil.so";
  struct Case {
    const char* key;
    std::string value;
  } cases[] = {
      {"SerialComPort", "/tmp/x" + injected},
      {"SerialComPort", "/tmp/x\r" + "EXPORTLIBRARY=/tmp/x/evil.so"s},
      {"LastSerialNumberRead", "DY1\r\n[EMail0]\r\nAddress=x@example.ro"},
      {"ScanFolder", "/srv/bonuri\n"},
      {"SMTP_PASSWORD", "hunter2" + injected},
      {"DefaultUnit", "kg\0EXPORTLIBRARY=/tmp/x/evil.so"s},
  };
  // Each case is checked both ways: SetValue must return false and leave the value, and
  // Settings::Save must return the fixed message with the key in upper case. Throughout, the file
  // must stay byte for byte as it was after Init.
  home_.Write("settings.ini", "[Brannic]\nSERIALCOMPORT=/dev/ttyUSB0\nSMTP_PASSWORD=old\n");
  InitOk();
  const std::string file_before = home_.Read("settings.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.value);
    Setting* setting = Settings::Find(c.key);
    const std::string value_before = setting->GetValue();
    EXPECT_FALSE(setting->SetValue(c.value));
    EXPECT_EQ(setting->GetValue(), value_before);

    std::string error;
    EXPECT_FALSE(Settings::Save(c.key, c.value, error));
    // The message names the key but never the value, which matters for the SMTP_PASSWORD case.
    EXPECT_EQ(error, "Setarea " + ToUpperAscii(c.key) +
                         " nu a fost salvata: valoarea contine un sfarsit de linie (CR, LF) sau caracterul NUL.");
    EXPECT_EQ(setting->GetValue(), value_before);
    EXPECT_EQ(home_.Read("settings.ini"), file_before);
  }
  // A plain value still goes through, and the next start finds nothing injected.
  std::string error;
  // Reinitialising after a plain save shows that no refused case wrote anything: ExportLibrary
  // reads empty and the password keeps its old value.
  ASSERT_TRUE(Settings::Save("SerialComPort", "/tmp/x", error)) << error;
  home_.ReleaseSettings();
  InitOk();
  EXPECT_EQ(Settings::Value("SerialComPort"), "/tmp/x");
  EXPECT_EQ(Settings::Value("ExportLibrary"), "");
  EXPECT_EQ(Settings::Value("SMTP_PASSWORD"), "old");
  EXPECT_FALSE(Contains(home_.Read("settings.ini"), "EXPORTLIBRARY"));
}

// Code the driver loads and the service it updates itself from are chosen
// in the file by whoever administers the machine, never by the program.
TEST_F(SettingsTest, AdministratorKeysAreReadFromTheFileButNeverSaved) {
  // All three keys are filled in the file, so GetValue must return the administrator's text.
  const char* const keys[] = {"ExportLibrary", "UpdateServiceUrl", "UpdatePublicKey"};
  home_.Write("settings.ini",
              "[Brannic]\nEXPORTLIBRARY=/opt/vendor/libcpdex.so\nUPDATESERVICEURL=https://updates.example.ro\n"
              "UPDATEPUBLICKEY=AAAA\n");
  InitOk();
  const std::string file_before = home_.Read("settings.ini");
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    Setting* setting = Settings::Find(key);
    EXPECT_TRUE(setting->IsAdministratorOnly());
    const std::string from_file = setting->GetValue();
    EXPECT_FALSE(from_file.empty());

    std::string error;
    // Settings::Save refuses before touching memory. SetValue alone still succeeds, but
    // SaveToLocalStorage refuses too, so the file never changes even while the in-memory value
    // differs from it.
    EXPECT_FALSE(Settings::Save(key, "/tmp/e.so", error));
    EXPECT_EQ(error, "Setting::SaveToLocalStorage |Setarea " + ToUpperAscii(key) +
                         " se scrie doar de administrator in settings.ini; programul nu o salveaza.");
    EXPECT_EQ(setting->GetValue(), from_file);

    // Set in memory (as tests do), the value still never reaches the file.
    ASSERT_TRUE(setting->SetValue("/tmp/e.so"));
    EXPECT_FALSE(setting->SaveToLocalStorage(error));
    EXPECT_EQ(home_.Read("settings.ini"), file_before);
  }
  // The program's other keys are its own to save.
  for (const auto& shown : Settings::ConsoleSettings()) {
    EXPECT_FALSE(Settings::Find(shown.key)->IsAdministratorOnly()) << shown.key;
  }
  EXPECT_FALSE(Settings::Find("SerialComPort")->IsAdministratorOnly());
  EXPECT_FALSE(Settings::Find("LastSerialNumberRead")->IsAdministratorOnly());
}

// The writer itself refuses an INI object that would not read back as the
// same sections, keys and values (the recipient sections are written through
// it), and forgets the refused change, so the saves after it still work.
TEST_F(SettingsTest, UpdatesThatWouldAddLinesAreRefusedUndoneAndLeaveLaterSavesWorking) {
  // Each case makes one change to the shared INI object through UpdateIni that the writer must
  // refuse, paired with its exact refusal text.
  struct Case {
    const char* what;
    std::function<void(CSimpleIniA&)> change;
    const char* says;  // the refusal, word for word
  } cases[] = {
      {"a value with LF",
       [](CSimpleIniA& ini) { ini.SetValue("EMail0", "Address", "a@b.ro\n[Brannic]\nEXPORTLIBRARY=/tmp/e.so"); },
       "settings.ini nu a fost scris: valoarea cheii Address din sectiunea EMail0 contine un sfarsit de linie (CR, LF)."},
      {"a value with CR", [](CSimpleIniA& ini) { ini.SetValue("Brannic", "SERIALCOMPORT", "/tmp/x\rEXPORTLIBRARY=y"); },
       "settings.ini nu a fost scris: valoarea cheii SERIALCOMPORT din sectiunea Brannic contine un sfarsit de linie "
       "(CR, LF)."},
      {"a section name closing early",
       [](CSimpleIniA& ini) { ini.SetValue("Brannic]x", "EXPORTLIBRARY", "/tmp/e.so"); },
       "settings.ini nu a fost scris: un nume de sectiune contine un sfarsit de linie sau o paranteza dreapta ([ sau ])."},
      {"a section name with a line end", [](CSimpleIniA& ini) { ini.SetValue("EMail0\n[Brannic", "a", "b"); },
       "settings.ini nu a fost scris: un nume de sectiune contine un sfarsit de linie sau o paranteza dreapta ([ sau ])."},
      {"a key that is a section", [](CSimpleIniA& ini) { ini.SetValue("EMail0", "[Brannic]", "x"); },
       "settings.ini nu a fost scris: sectiunea EMail0 are o cheie care contine un sfarsit de linie, \"[\" sau \"=\"."},
      {"a key holding =", [](CSimpleIniA& ini) { ini.SetValue("EMail0", "EXPORTLIBRARY=/tmp/e.so", "x"); },
       "settings.ini nu a fost scris: sectiunea EMail0 are o cheie care contine un sfarsit de linie, \"[\" sau \"=\"."},
      {"a key with a line end", [](CSimpleIniA& ini) { ini.SetValue("EMail0", "Address\nEXPORTLIBRARY", "x"); },
       "settings.ini nu a fost scris: sectiunea EMail0 are o cheie care contine un sfarsit de linie, \"[\" sau \"=\"."},
  };
  home_.Write("settings.ini", "[Brannic]\nNRofEmailAddresses=1\n[EMail0]\nAddress=contabil@example.ro\n");
  InitOk();
  const std::string file_before = home_.Read("settings.ini");
  // After each refusal, a normal save must succeed and must not carry the refused change, which
  // proves UpdateIni undid it in memory. The file is then reset so every case starts from the same
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(Settings::UpdateIni(c.change, error));
    // The whole text, which names the section and key but never a value.
    EXPECT_EQ(error, c.says);
    EXPECT_EQ(home_.Read("settings.ini"), file_before);

    SetAndSave("DefaultUnit", "kg");
    const std::string file = home_.Read("settings.ini");
    EXPECT_TRUE(Contains(file, "Address=contabil@example.ro")) << file;
    EXPECT_FALSE(Contains(file, "EXPORTLIBRARY")) << file;
    home_.Write("settings.ini", file_before);  // the next case starts from the same file
  }
  // A final restart checks that no refused change reached the file by any route.
  home_.ReleaseSettings();
  InitOk();
  EXPECT_EQ(Settings::Value("ExportLibrary"), "");
}

// UTF-16 text with its byte-order mark, as Windows editors save "Unicode".
std::string Utf16(const std::string& ascii_or_latin, bool big_endian) {
  // The byte-order mark comes first: FE FF for big endian, FF FE for little endian.
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  // Each input byte becomes one two-byte unit with a zero high byte, written first for big endian
  // and second for little endian.
  for (unsigned char c : ascii_or_latin) {
    // Code points below 0x100 only (the test text is written so).
    char unit[2] = {big_endian ? '\0' : static_cast<char>(c), big_endian ? static_cast<char>(c) : '\0'};
    bytes.append(unit, 2);
  }
  return bytes;
}

// The text uses CRLF line ends, comments, an unknown key and a non-ASCII character. Values come
// back as UTF-8, and the saved file is searched for UTF-8 text, so the save writes UTF-8 rather
// than UTF-16.
TEST_F(SettingsTest, Utf16FilesAreReadWithEveryKeyAndSavedWithoutLoss) {
  // Latin-1 "\xE2" is a-circumflex: read as UTF-8 it is "\xC3\xA2".
  const std::string text =
      "; comentariu pastrat\r\n[Brannic]\r\nSERIALCOMPORT=/dev/ttyUSB0\r\nSCANFOLDER=/srv/v\xE2nzari\r\n"
      "SMTP_PASSWORD=secret\r\nCHEIENECUNOSCUTA=ramane\r\n\r\n[EMail0]\r\nAddress=contabil@example.ro\r\n";
  // Both byte orders run in one test, so each pass releases the store at its end; TearDown's
  // release then meets an already unloaded store.
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "UTF-16 BE" : "UTF-16 LE");
    home_.Write("settings.ini", Utf16(text, big_endian));
    InitOk();
    EXPECT_EQ(Settings::FileProblem(), "");
    EXPECT_EQ(Settings::Find("SerialComPort")->GetValue(), "/dev/ttyUSB0");
    EXPECT_EQ(Settings::Find("ScanFolder")->GetValue(), "/srv/v\xC3\xA2nzari");
    EXPECT_EQ(Settings::Find("SMTP_PASSWORD")->GetValue(), "secret");
    std::string address;
    Settings::ReadIni([&](const CSimpleIniA& ini) { address = ini.GetValue("EMail0", "Address", ""); });
    EXPECT_EQ(address, "contabil@example.ro");

    SetAndSave("DefaultUnit", "kg");
    std::string file = home_.Read("settings.ini");
    for (const char* kept : {"; comentariu pastrat", "SERIALCOMPORT=/dev/ttyUSB0", "SCANFOLDER=/srv/v\xC3\xA2nzari",
                             "SMTP_PASSWORD=secret", "CHEIENECUNOSCUTA=ramane", "[EMail0]",
                             "Address=contabil@example.ro", "DEFAULTUNIT=kg"}) {
      EXPECT_TRUE(Contains(file, kept)) << kept << " missing from\n" << file;
    }
    home_.ReleaseSettings();
    InitOk();  // and the next start reads what was saved
    EXPECT_EQ(Settings::Find("ScanFolder")->GetValue(), "/srv/v\xC3\xA2nzari");
    EXPECT_EQ(Settings::Find("DefaultUnit")->GetValue(), "kg");
    home_.ReleaseSettings();
  }
}

// What the program cannot read, it keeps as it is: it says why, runs on the
// defaults and refuses every save that would write over the file.
TEST_F(SettingsTest, FileThatCannotBeParsedIsKeptRunOnDefaultsAndNeverOverwritten) {
  using namespace std::string_literals;
  // Each case is a file Init cannot read. The reason field is a fragment expected in the problem
  // text, such as the line number for text that is not INI.
  struct Case {
    const char* what;
    std::string contents;
    std::string reason;  // part of the text that says why
  } cases[] = {
      {"UTF-16 without its mark", Utf16("[Brannic]\r\nSERIALCOMPORT=COM3\r\n", false).substr(2), "octeti 0"},
      {"UTF-16 cut short", Utf16("[Brannic]\r\nSERIALCOMPORT=COM3\r\n", false) + "X", "UTF-16"},
      {"UTF-16 with a lone surrogate", "\xFE\xFF\x00[\xD8\x00\x00]"s, "UTF-16"},
      {"UTF-32", "\xFF\xFE\x00\x00[\x00\x00\x00]\x00\x00\x00"s, "octeti 0"},
      {"binary", "\x7F" "ELF\x02\x01\x01\x00\x00\x00\x00\x00"s, "octeti 0"},
      {"another format", "{\n  \"SerialComPort\": \"COM3\"\n}\n", "linia 1"},
      {"a line of no INI form", "[Brannic]\nSERIALCOMPORT=COM3\nSCANFOLDER /srv/bonuri\n", "linia 3"},
  };
  // Init still succeeds. The problem text names the full file path and is also written to
  // error.log, and every key holds its default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    home_.Write("settings.ini", c.contents);
    InitOk();
    const std::string problem = Settings::FileProblem();
    EXPECT_TRUE(Contains(problem, (home_.path() / "settings.ini").string())) << problem;
    EXPECT_TRUE(Contains(problem, c.reason)) << problem;
    EXPECT_TRUE(Contains(home_.Read("error.log"), problem));
    EXPECT_EQ(Settings::Find("SerialComPort")->GetValue(), "-1");
    EXPECT_EQ(Settings::Find("ScanFolder")->GetValue(), "");

    // A save and an INI update are both refused, the save with the same reason. The value set in
    // memory stays in use, and the file keeps its original bytes.
    std::string error;
    Settings::Find("ScanFolder")->SetValue("/srv/bonuri");
    EXPECT_FALSE(Settings::Find("ScanFolder")->SaveToLocalStorage(error));
    EXPECT_TRUE(StartsWith(error, "Setting::SaveToLocalStorage |")) << error;
    EXPECT_TRUE(Contains(error, c.reason)) << error;
    EXPECT_EQ(Settings::Find("ScanFolder")->GetValue(), "/srv/bonuri");  // used, not written
    EXPECT_FALSE(Settings::UpdateIni([](CSimpleIniA& ini) { ini.SetValue("EMail0", "Address", "x@example.ro"); },
                                     error));
    EXPECT_EQ(home_.Read("settings.ini"), c.contents);
    home_.ReleaseSettings();
  }
}

// An empty file, a UTF-8 byte-order mark, comment-only text, and blanks around sections and keys
// all count as readable, and a save over each one works.
TEST_F(SettingsTest, ReadableFilesHaveNoProblem) {
  for (const char* contents : {"", "\xEF\xBB\xBF[Brannic]\nSERIALCOMPORT=COM3\n",
                               "; only a comment\n\n# and another\n", "  [Brannic]  \n  SERIALCOMPORT = COM3  \n"}) {
    SCOPED_TRACE(contents);
    home_.Write("settings.ini", contents);
    InitOk();
    EXPECT_EQ(Settings::FileProblem(), "");
    SetAndSave("DefaultUnit", "kg");
    home_.ReleaseSettings();
  }
}

// With PROGRAMDATA unset, migration must not fall back to a path at the filesystem root. The check
// compares against whether that file already existed, so a root file left from elsewhere does not
// fail the test.
TEST_F(SettingsTest, ProgramDataUnsetNeverCreatesAFileAtTheRoot) {
  unsetenv("PROGRAMDATA");
  bool root_had_file = std::filesystem::exists("/Brannic.ini");
  InitOk();
  EXPECT_EQ(std::filesystem::exists("/Brannic.ini"), root_had_file);
}

}  // namespace
}  // namespace tarvo
