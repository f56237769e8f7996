// The recipient store against a real settings.ini: what the list shows,
// loading a hand-written file, saving over a longer list, failures that
// leave the list alone, and readers on other threads while it is edited.
#include "mail/recipients.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "common/text.h"
#include "config/testing/settings_home.h"

namespace tarvo {
namespace {

DestinationEmailAddress Entry(const std::string& address, bool z, bool anaf, bool each_z = false) {
  return DestinationEmailAddress{address, z, anaf, each_z};
}

TEST(RecipientListText, FlagsBeforeTheAddressAndTheAddressBack) {
  struct Case {
    DestinationEmailAddress entry;
    const char* text;
  };
  for (const Case& c : {Case{Entry("a@b.ro", false, true), "(XML) a@b.ro"},
                        Case{Entry("a@b.ro", true, true), "(Z)(XML) a@b.ro"},
                        Case{Entry("a@b.ro", true, false), "(Z) a@b.ro"},
                        Case{Entry("a@b.ro", false, false, true), "(XML) a@b.ro"},
                        Case{Entry("a@b.ro", false, false), " a@b.ro"},
                        Case{Entry(" a b@c.ro", true, false), "(Z)  a b@c.ro"}}) {
    std::string text = RecipientListText(c.entry);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(AddressOfListText(text), c.entry.address) << text;
  }
  // A text with no blank has no address part, so the result is empty rather than the whole text.
  EXPECT_EQ(AddressOfListText("no-blank"), "");
}

TEST(RecipientStoreMemory, FindAndEditMatchTheFirstAddressTrimmedAndCaseIgnored) {
  RecipientStore store({Entry("Ana@Shop.ro", true, false), Entry("ion@shop.ro", false, true),
                        Entry("ana@shop.ro", false, false, true)});
  auto found = store.Find("  ANA@shop.RO ");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, Entry("Ana@Shop.ro", true, false));
  // A prefix of a stored address is not a match.
  EXPECT_FALSE(store.Find("ana@shop.r").has_value());

  EXPECT_TRUE(store.Replace(" ana@SHOP.ro", Entry("maria@shop.ro", true, true)));
  EXPECT_EQ(store.Addresses(), (std::vector<std::string>{"maria@shop.ro", "ion@shop.ro", "ana@shop.ro"}));
  EXPECT_TRUE(store.Remove("ANA@SHOP.RO"));
  EXPECT_FALSE(store.Remove("ana@shop.ro"));
  EXPECT_FALSE(store.Replace("nobody@shop.ro", Entry("x@y.ro", true, true)));
  EXPECT_EQ(store.Addresses(), (std::vector<std::string>{"maria@shop.ro", "ion@shop.ro"}));
}

TEST(RecipientStoreMemory, KindsPickTheirFlagOnly) {
  RecipientStore store({Entry("z@a.ro", true, false), Entry("x@a.ro", false, true), Entry("each@a.ro", false, false, true),
                        Entry("both@a.ro", true, true)});
  EXPECT_EQ(store.Addresses(RecipientKind::kZReport), (std::vector<std::string>{"z@a.ro", "both@a.ro"}));
  // The "each Z" flag shows as (XML) but does not make a recipient of the monthly export.
  EXPECT_EQ(store.Addresses(RecipientKind::kMonthlyExport), (std::vector<std::string>{"x@a.ro", "both@a.ro"}));
  EXPECT_TRUE(store.AnyZActive());
  EXPECT_TRUE(store.AnyExportAnaf());

  // This entry's list text would show (XML), yet it has neither z_active nor export_anaf, so both
  // Any checks are false.
  RecipientStore only_each_z({Entry("each@a.ro", false, false, true)});
  EXPECT_FALSE(only_each_z.AnyZActive());
  EXPECT_FALSE(only_each_z.AnyExportAnaf());
}

class RecipientFileTest : public ::testing::Test {
 protected:
  // Writes settings.ini into the test home and loads the settings store from it; a
  // RecipientStore's Load and Save need that store, so each file test calls this first.
  void Load(const std::string& settings_ini) {
    home_.Write("settings.ini", settings_ini);
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
  }
  // The sections of settings.ini as the program left them, in file order.
  std::vector<std::string> Sections() {
    std::vector<std::string> sections;
    // A section is any line starting with "[". They are kept in file order, so a test sees both
    // which recipient sections exist and where Save put them.
    for (const auto& line : SplitLines(home_.Read("settings.ini"))) {
      if (StartsWith(line, "[")) sections.push_back(line);
    }
    return sections;
  }
  testing::SettingsHome home_;
};

TEST_F(RecipientFileTest, LoadReadsTheCountedSectionsAndOnlyAOneAsTrue) {
  Load(
      "[Brannic]\nNrOfEmailAddresses=4\n"
      "[EMail0]\nAddress=a@shop.ro\nZActive=1\nExportAnaf=0\nExportAnafFiecareZ=1\n"
      "[EMail1]\nAddress=b@shop.ro\nZActive=true\nExportAnaf=-1\n"
      "[EMail2]\nZActive=1\nExportAnaf=2\n"
      // EMail3 is missing altogether; EMail4 is beyond the count.
      "[EMail4]\nAddress=beyond@shop.ro\nZActive=1\n");
  RecipientStore store;
  std::string error;
  ASSERT_TRUE(store.Load(error)) << error;
  // The count 4 means EMail0 to EMail3 are read. EMail2 has no Address and reads as "". EMail3 is
  // absent and reads as "" with both flags false, not the struct's default export_anaf of true.
  // EMail4 is past the count and ignored. Only "1" is true: "true", "-1" and "2" read as false.
  EXPECT_EQ(store.Entries(), (std::vector<DestinationEmailAddress>{
                                 Entry("a@shop.ro", true, false, true), Entry("b@shop.ro", false, false),
                                 Entry("", true, false), Entry("", false, false)}));
}

TEST_F(RecipientFileTest, SaveAfterDeletingTheSecondOfThreeLeavesTwoSectionsForTheNextStart) {
  Load(
      "; the shop's settings\n[Brannic]\nNrOfEmailAddresses=0\nEMailSubject=Casa 1\n"
      "[Other]\nkeep=yes\n"
      // Left by a hand edit or an older list: not part of the new one.
      "[email7]\nAddress=stale@shop.ro\n");
  RecipientStore store;
  store.Append(Entry("a@shop.ro", true, false));
  store.Append(Entry("b@shop.ro", false, true));
  store.Append(Entry("c@shop.ro", true, true, true));
  std::string error;
  // The first save writes EMail0 to EMail2. After b is removed, the second save must leave exactly
  // two sections, with c moved from EMail2 to EMail1. Both the earlier [EMail2] and the hand-left
  // [email7] must be gone, while the comment, [Other] and the other [Brannic] key stay.
  ASSERT_TRUE(store.Save(error)) << error;
  ASSERT_TRUE(store.Remove("b@shop.ro"));
  ASSERT_TRUE(store.Save(error)) << error;

  EXPECT_EQ(Sections(), (std::vector<std::string>{"[Brannic]", "[Other]", "[EMail0]", "[EMail1]"}));
  std::string file = home_.Read("settings.ini");
  for (const char* kept : {"; the shop's settings", "keep=yes", "EMailSubject=Casa 1"}) {
    EXPECT_TRUE(Contains(file, kept)) << kept << " missing from\n" << file;
  }
  EXPECT_TRUE(Contains(file, "[EMail1]\nAddress=c@shop.ro\nZActive=1\nExportAnaf=1\nExportAnafFiecareZ=1")) << file;

  // The next start reads the same two entries.
  home_.ReleaseSettings();
  // Releasing and reloading the settings reads the file afresh, as the next start would.
  ASSERT_TRUE(home_.LoadSettings(error)) << error;
  EXPECT_EQ(Settings::Find("NrOfEmailAddresses")->GetValue(), "2");
  RecipientStore restarted;
  ASSERT_TRUE(restarted.Load(error)) << error;
  EXPECT_EQ(restarted.Entries(),
            (std::vector<DestinationEmailAddress>{Entry("a@shop.ro", true, false), Entry("c@shop.ro", true, true, true)}));
}

TEST_F(RecipientFileTest, AnEmptyListSavesACountOfZeroAndNoSections) {
  // Starting with one entry gives the save a section to delete; afterwards only [Brannic] is left,
  // holding a count of 0.
  Load("[Brannic]\nNrOfEmailAddresses=1\n[EMail0]\nAddress=a@shop.ro\nZActive=1\n");
  RecipientStore store;
  std::string error;
  ASSERT_TRUE(store.Load(error)) << error;
  ASSERT_TRUE(store.Remove("a@shop.ro"));
  ASSERT_TRUE(store.Save(error)) << error;
  EXPECT_EQ(Sections(), (std::vector<std::string>{"[Brannic]"}));
  EXPECT_EQ(Settings::Find("NrOfEmailAddresses")->GetValue(), "0");
}

TEST_F(RecipientFileTest, ALoadThatFailsKeepsTheListAndIsLogged) {
  struct Case {
    const char* count;
    const char* why;
  };
  for (const Case& c : {Case{"abc", "not a number"}, Case{"2000000000", "a damaged count"}}) {
    // Released on each round, since the fixture's Load loads the settings store anew from the
    // rewritten file.
    home_.ReleaseSettings();
    Load(std::string("[Brannic]\nNrOfEmailAddresses=") + c.count + "\n[EMail0]\nAddress=file@shop.ro\n");
    RecipientStore store({Entry("kept@shop.ro", true, true)});
    std::string error;
    EXPECT_FALSE(store.Load(error)) << c.why;
    EXPECT_TRUE(StartsWith(error, "LoadingEmailFromSettings Error:")) << error;
    EXPECT_EQ(store.Addresses(), std::vector<std::string>{"kept@shop.ro"}) << c.why;
    EXPECT_TRUE(Contains(home_.Read("error.log"), error)) << c.why;
  }
}

TEST_F(RecipientFileTest, ASaveThatCannotWriteIsLoggedAndTheListStays) {
  Load("[Brannic]\n");
  // The settings file cannot be replaced: its name is taken by a folder with something in it.
  std::filesystem::remove(home_.path() / "settings.ini");
  // A non-empty folder in the file's place can be neither written nor removed, so Save must fail.
  std::filesystem::create_directories(home_.path() / "settings.ini" / "in-the-way");
  RecipientStore store({Entry("a@shop.ro", true, true)});
  std::string error;
  EXPECT_FALSE(store.Save(error));
  EXPECT_TRUE(StartsWith(error, "SaveEmailInSettings Error:")) << error;
  EXPECT_GT(error.size(), std::string("SaveEmailInSettings Error:").size()) << "the reason follows the prefix";
  EXPECT_TRUE(Contains(home_.Read("error.log"), error));
  EXPECT_EQ(store.Addresses(), std::vector<std::string>{"a@shop.ro"});
}

// A Z report mailed on a command thread reads the list while the operator
// edits it: every copy it gets is a whole list as it stood between edits.
TEST_F(RecipientFileTest, ReadersOnOtherThreadsSeeWholeListsWhileItIsEditedAndSaved) {
  Load("[Brannic]\n");
  RecipientStore store;
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<long> reads{0};
  // Both readers loop until done. At every moment the list must be a0..ak in order, so any other
  // address at index i counts as a torn read.
  auto reader = [&] {
    while (!done) {
      // The list is always a0..aN-1 in order: anything else is a torn read.
      std::vector<std::string> addresses = store.Addresses(RecipientKind::kZReport);
      for (size_t i = 0; i < addresses.size(); ++i) {
        if (addresses[i] != "a" + std::to_string(i) + "@shop.ro") ++torn;
      }
      ++reads;
    }
  };
  std::thread first(reader), second(reader);
  std::string error;
  // Each of twenty rounds appends ten entries, saving after each append, then removes them from a9
  // down to a0. Removing from the end keeps every intermediate list a prefix, which is what the
  // readers check.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 10; ++i) {
      store.Append(Entry("a" + std::to_string(i) + "@shop.ro", true, true));
      ASSERT_TRUE(store.Save(error)) << error;
    }
    for (int i = 9; i >= 0; --i) store.Remove("a" + std::to_string(i) + "@shop.ro");
  }
  done = true;
  first.join();
  second.join();
  // Joined before the counts are checked; reads above zero shows the readers ran at least once
  // before the edits ended.
  EXPECT_EQ(torn, 0);
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace tarvo
