// The address dialog's checks, in their order, for adding and for editing.
#include "mail/address_dialog.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

constexpr const char* kInvalid = TF_Ask_String::kInvalid;
constexpr const char* kDuplicate = TF_Ask_String::kDuplicate;
constexpr const char* kNoKind = TF_Ask_String::kNoKind;

class AddressDialogTest : public ::testing::Test {
 protected:
  RecipientStore store_{{DestinationEmailAddress{"ana@shop.ro", true, false, true},
                         DestinationEmailAddress{"ion@shop.ro", false, true}}};
};

struct Typed {
  const char* address;
  bool z;
  bool anaf;
  const char* message;  // "" with the button enabled, nullptr with it disabled and no message
};

void ExpectChecks(TF_Ask_String& dialog, std::initializer_list<Typed> cases) {
  for (const Typed& c : cases) {
    dialog.SetAddress(c.address);
    dialog.SetZActive(c.z);
    dialog.SetExportAnaf(c.anaf);
    AskStringView view = dialog.View();
    std::string where = std::string("\"") + c.address + "\" z=" + std::to_string(c.z) + " anaf=" + std::to_string(c.anaf);
    if (c.message == nullptr) {
      EXPECT_EQ(view.message, "") << where;
      EXPECT_FALSE(view.confirm_enabled) << where;
    } else {
      EXPECT_EQ(view.message, c.message) << where;
      EXPECT_EQ(view.confirm_enabled, std::string(c.message).empty()) << where;
    }
  }
}

TEST_F(AddressDialogTest, AddingChecksValidityThenTheListThenTheKinds) {
  TF_Ask_String dialog(store_, DestinationEmailAddress{}, "Adaugare adresa E-mail");
  AskStringView view = dialog.View();
  EXPECT_TRUE(dialog.AddMode());
  EXPECT_EQ(view.title, "Adaugare adresa E-mail");
  EXPECT_EQ(view.label, "E-mail");
  EXPECT_EQ(view.confirm_caption, "Adauga");
  EXPECT_FALSE(view.z_active);
  EXPECT_TRUE(view.export_anaf);  // a new entry receives the monthly export
  EXPECT_FALSE(view.confirm_enabled);
  EXPECT_EQ(view.message, "");

  ExpectChecks(dialog, {
                           {"", true, true, nullptr},
                           {"   ", false, false, nullptr},
                           {"ana", true, true, kInvalid},
                           {"ana@shop", false, false, kInvalid},  // invalid comes before the kinds
                           {" ANA@Shop.ro ", true, true, kDuplicate},
                           {"ion@shop.ro", false, false, kDuplicate},  // in the list comes before the kinds
                           {"maria@shop.ro", false, false, kNoKind},
                           {"maria@shop.ro", true, false, ""},
                           {"maria@shop.ro", false, true, ""},
                       });
}

TEST_F(AddressDialogTest, EditingAcceptsTheEntrysOwnAddressButNoOtherInTheList) {
  TF_Ask_String dialog(store_, *store_.Find("ana@shop.ro"), "Modificare adresa E-mail");
  AskStringView view = dialog.View();
  EXPECT_FALSE(dialog.AddMode());
  EXPECT_EQ(view.confirm_caption, "Modifica");
  EXPECT_EQ(view.address, "ana@shop.ro");
  EXPECT_TRUE(view.z_active);
  EXPECT_FALSE(view.export_anaf);
  EXPECT_TRUE(view.confirm_enabled) << "its own address, unchanged";

  ExpectChecks(dialog, {
                           {"ion@shop.ro", true, false, kDuplicate},
                           {" ION@shop.ro", false, false, kDuplicate},
                           // Compared exactly with the address it had: a retyped case is another text.
                           {"ANA@shop.ro", true, false, kDuplicate},
                           {"ana@shop.ro", false, false, kNoKind},
                           {"ana@shop.ro", false, true, ""},
                           {"ana@magazin.ro", true, true, ""},
                           {"ana@magazin", true, true, kInvalid},
                       });
}

// The field drops line breaks as they are typed or pasted; what is left of
// an injected line must still not pass for an address.
TEST_F(AddressDialogTest, TextThatWouldCarryASettingsLineIsInvalid) {
  TF_Ask_String dialog(store_, DestinationEmailAddress{}, "Adaugare adresa E-mail");
  ExpectChecks(dialog, {
                           {"a@b.ro\n[Brannic]\nEXPORTLIBRARY=/tmp/e.so", true, true, kInvalid},
                           {"a@b.ro [EMail9]", true, true, kInvalid},
                           {"maria pop@shop.ro", true, true, kInvalid},
                           {"maria@shop.ro\t", true, true, kInvalid},
                       });
  EXPECT_FALSE(dialog.Confirm());
  EXPECT_EQ(dialog.Entry(), DestinationEmailAddress{});
}

// A recipient written into settings.ini by hand is not checked when loaded;
// opened for editing, it is shown as invalid until it is corrected.
TEST_F(AddressDialogTest, ARecipientFromTheFileThatBreaksTheRuleIsShownInvalidWhenEdited) {
  store_.Append(DestinationEmailAddress{"x@b.ro[Brannic]", true, true});
  TF_Ask_String dialog(store_, *store_.Find("x@b.ro[Brannic]"), "Modificare adresa E-mail");
  EXPECT_EQ(dialog.View().message, kInvalid);
  EXPECT_FALSE(dialog.View().confirm_enabled);
  EXPECT_FALSE(dialog.Confirm());
  ExpectChecks(dialog, {{"x@b.ro", true, true, ""}});
}

TEST_F(AddressDialogTest, ConfirmTakesTheFieldsAsTypedAndKeepsTheThirdFlag) {
  TF_Ask_String dialog(store_, *store_.Find("ana@shop.ro"), "Modificare adresa E-mail");
  dialog.SetAddress(" Ana.Pop@Magazin.ro\r\n");
  dialog.SetZActive(false);
  dialog.SetExportAnaf(true);
  ASSERT_TRUE(dialog.Confirm());
  EXPECT_EQ(dialog.Entry(), (DestinationEmailAddress{" Ana.Pop@Magazin.ro", false, true, true}));
  EXPECT_EQ(dialog.OriginalAddress(), "ana@shop.ro");
}

TEST_F(AddressDialogTest, ConfirmIsRefusedWhileTheButtonIsDisabledAndChecksTheListAgain) {
  TF_Ask_String dialog(store_, DestinationEmailAddress{}, "Adaugare adresa E-mail");
  dialog.SetAddress("maria@shop.ro");
  dialog.SetExportAnaf(false);
  EXPECT_FALSE(dialog.Confirm());
  EXPECT_EQ(dialog.Entry(), DestinationEmailAddress{});

  dialog.SetExportAnaf(true);
  ASSERT_TRUE(dialog.View().confirm_enabled);
  // Added meanwhile from another console page.
  store_.Append(DestinationEmailAddress{"maria@shop.ro", true, true});
  EXPECT_FALSE(dialog.Confirm());
  EXPECT_EQ(dialog.View().message, kDuplicate);
  EXPECT_EQ(dialog.Entry(), DestinationEmailAddress{});
}

}  // namespace
}  // namespace tarvo
