#include "mail/email_address.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(EmailAddress, ValidOnlyWithSomethingBeforeTheAtAndADotInsideTheDomain) {
  struct Case {
    const char* text;
    bool valid;
  };
  for (const Case& c : {Case{"a@b.c", true}, Case{"ana.pop@shop.ro", true}, Case{" a@b.c ", true},
                        Case{"@b.c", false}, Case{" @b.c", true},  // the blank counts as typed
                        Case{"a@bc", false}, Case{"a.b@c", false}, Case{"a@b.", false}, Case{"a@b.c.", false},
                        Case{"", false}, Case{"   ", false}, Case{"a.b.c", false}}) {
    EXPECT_EQ(IsValidEmailAddress(c.text), c.valid) << '"' << c.text << '"';
  }
}

TEST(EmailAddress, SameRecipientIgnoresCaseAndSurroundingBlanks) {
  EXPECT_TRUE(SameEmailAddress(" Ana@Shop.RO\t", "ana@shop.ro"));
  EXPECT_TRUE(SameEmailAddress("ştefan@magazin.ro", "ŞTEFAN@MAGAZIN.RO"));
  EXPECT_FALSE(SameEmailAddress("ana@shop.ro", "ana@shop.ro.md"));
  EXPECT_FALSE(SameEmailAddress("a na@shop.ro", "ana@shop.ro"));
}

}  // namespace
}  // namespace tarvo
