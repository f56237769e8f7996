// The "Rapoarte Email" tab against a real settings file: add, change and
// delete through the dialog, each saved at once, and lines that no longer
// name an entry.
#include "mail/mail_tab.h"

#include <gtest/gtest.h>

#include "common/text.h"
#include "config/testing/settings_home.h"

namespace tarvo {
namespace {

using Items = std::vector<std::string>;

// Starts each test from a settings file with no addresses. store_ is declared before tab_, so it
// exists when tab_ binds to it.
class MailTabTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_.WriteSettings({{"NrOfEmailAddresses", "0"}});
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
  }
  // What the next start of the program would show.
  Items ItemsAfterRestart() {
    // Reloads the file into a fresh RecipientStore, so the lines come only from what was saved.
    home_.ReleaseSettings();
    std::string error;
    EXPECT_TRUE(home_.LoadSettings(error)) << error;
    RecipientStore store;
    EXPECT_TRUE(store.Load(error)) << error;
    return MailTab(store).Items();
  }
  void AddThroughDialog(const std::string& address, bool z, bool anaf) {
    tab_.Add();
    ASSERT_NE(tab_.Dialog(), nullptr);
    tab_.Dialog()->SetAddress(address);
    tab_.Dialog()->SetZActive(z);
    tab_.Dialog()->SetExportAnaf(anaf);
    // A false ConfirmDialog keeps the dialog open, so its message can still be read here.
    ASSERT_TRUE(tab_.ConfirmDialog()) << address << ": " << tab_.Dialog()->View().message;
  }

  testing::SettingsHome home_;
  RecipientStore store_;
  MailTab tab_{store_};
};

TEST_F(MailTabTest, AddedEntriesAreListedAndSavedAtOnce) {
  tab_.Add();
  ASSERT_NE(tab_.Dialog(), nullptr);
  EXPECT_EQ(tab_.Dialog()->View().title, MailTab::kAddTitle);
  tab_.Dialog()->SetAddress("ana@shop.ro");
  tab_.Dialog()->SetZActive(true);
  // The dialog closes on confirm, and the entry is already in the list.
  ASSERT_TRUE(tab_.ConfirmDialog());
  EXPECT_EQ(tab_.Dialog(), nullptr);
  AddThroughDialog("ion@shop.ro", false, true);
  // Each line is "(Z)" for the Z flag, then "(XML)" for the export flag, then the address. Ana's
  // "(XML)" comes from the dialog's own export setting, which this test leaves alone.
  EXPECT_EQ(tab_.Items(), (Items{"(Z)(XML) ana@shop.ro", "(XML) ion@shop.ro"}));
  EXPECT_EQ(ItemsAfterRestart(), tab_.Items());
}

TEST_F(MailTabTest, ModifyFindsTheEntryByItsLineAndReplacesItInPlace) {
  AddThroughDialog("ana@shop.ro", true, false);
  AddThroughDialog("ion@shop.ro", false, true);
  // Found by its exact line text, so no address lookup is needed.
  ASSERT_TRUE(tab_.Modify("(Z) ana@shop.ro"));
  ASSERT_NE(tab_.Dialog(), nullptr);
  AskStringView view = tab_.Dialog()->View();
  EXPECT_EQ(view.title, MailTab::kEditTitle);
  EXPECT_EQ(view.address, "ana@shop.ro");
  EXPECT_EQ(view.confirm_caption, "Modifica");
  tab_.Dialog()->SetAddress("ana@magazin.ro");
  tab_.Dialog()->SetExportAnaf(true);
  ASSERT_TRUE(tab_.ConfirmDialog());
  // Replaced in place, so the changed entry stays first.
  EXPECT_EQ(tab_.Items(), (Items{"(Z)(XML) ana@magazin.ro", "(XML) ion@shop.ro"}));
  EXPECT_EQ(ItemsAfterRestart(), tab_.Items());
}

// A settings file edited by hand can hold entries without an address; the
// dialog then looks like "Adauga", but its confirm changes the entry picked.
TEST_F(MailTabTest, ModifyOnAnEntryWithoutAddressChangesThatEntry) {
  AddThroughDialog("ana@shop.ro", true, false);
  // Added to the store directly, bypassing the dialog, as a hand-edited file could hold them.
  // Their lines end with a space after the flags.
  store_.Append({"", false, true, false});
  store_.Append({"", true, false, false});
  ASSERT_EQ(tab_.Items(), (Items{"(Z) ana@shop.ro", "(XML) ", "(Z) "}));
  // Matches the third entry by its whole line. An address lookup on an empty address could have
  // landed on the second.
  ASSERT_TRUE(tab_.Modify("(Z) "));
  ASSERT_NE(tab_.Dialog(), nullptr);
  EXPECT_EQ(tab_.Dialog()->View().title, MailTab::kEditTitle);
  EXPECT_TRUE(tab_.Dialog()->View().z_active) << "the entry of that line, not the first without an address";
  EXPECT_FALSE(tab_.Dialog()->View().export_anaf);
  tab_.Dialog()->SetAddress("ion@shop.ro");
  ASSERT_TRUE(tab_.ConfirmDialog()) << tab_.Dialog()->View().message;
  // Only the picked entry changes; the other entry without an address keeps its place and flags.
  EXPECT_EQ(tab_.Items(), (Items{"(Z) ana@shop.ro", "(XML) ", "(Z) ion@shop.ro"}));
  EXPECT_EQ(ItemsAfterRestart(), tab_.Items());
}

TEST_F(MailTabTest, CancelChangesNothingAndOneDialogAtATime) {
  AddThroughDialog("ana@shop.ro", true, false);
  // With a dialog open, Add keeps the same dialog and Modify returns false.
  ASSERT_TRUE(tab_.Modify("(Z) ana@shop.ro"));
  TF_Ask_String* open = tab_.Dialog();
  tab_.Add();
  EXPECT_EQ(tab_.Dialog(), open) << "the dialog is modal";
  EXPECT_FALSE(tab_.Modify("(Z) ana@shop.ro"));
  tab_.Dialog()->SetAddress("other@shop.ro");
  // Cancel drops both the dialog and the remembered entry, so the edited address is lost.
  tab_.CancelDialog();
  EXPECT_EQ(tab_.Dialog(), nullptr);
  EXPECT_EQ(tab_.Items(), Items{"(Z) ana@shop.ro"});
}

TEST_F(MailTabTest, DeleteRemovesAtOnceAndSaves) {
  AddThroughDialog("a@shop.ro", true, false);
  AddThroughDialog("b@shop.ro", false, true);
  AddThroughDialog("c@shop.ro", true, true);
  // The line's address picks the middle entry; the others keep their order.
  ASSERT_TRUE(tab_.Delete("(XML) b@shop.ro"));
  EXPECT_EQ(tab_.Items(), (Items{"(Z) a@shop.ro", "(Z)(XML) c@shop.ro"}));
  EXPECT_EQ(ItemsAfterRestart(), tab_.Items());
}

TEST_F(MailTabTest, ALineThatNamesNoEntryIsLoggedAndChangesNothing) {
  AddThroughDialog("a@shop.ro", true, false);
  // A page showing an older list: the entry was deleted from another page.
  EXPECT_FALSE(tab_.Modify("(Z) gone@shop.ro"));
  EXPECT_EQ(tab_.Dialog(), nullptr);
  EXPECT_FALSE(tab_.Delete("(XML) gone@shop.ro"));
  EXPECT_EQ(tab_.Items(), Items{"(Z) a@shop.ro"});
  // The log must hold kNotFound twice, once from Modify and once from Delete.
  std::string log = home_.Read("error.log");
  size_t first = log.find(MailTab::kNotFound);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find(MailTab::kNotFound, first + 1), std::string::npos) << "both refusals are logged\n" << log;

  // Deleted while its dialog was open: the confirm closes it and changes nothing.
  ASSERT_TRUE(tab_.Modify("(Z) a@shop.ro"));
  // Removed behind the open dialog's back, so ReplaceEntry finds no entry to change.
  ASSERT_TRUE(store_.Remove("a@shop.ro"));
  tab_.Dialog()->SetAddress("new@shop.ro");
  // Still true: the dialog closes and the failure is logged instead of appending the new address.
  EXPECT_TRUE(tab_.ConfirmDialog());
  EXPECT_EQ(tab_.Dialog(), nullptr);
  // The list is empty: the new address was not added in place of the removed entry.
  EXPECT_EQ(tab_.Items(), Items{});
}

}  // namespace
}  // namespace tarvo
