#include "mail/email_address.h"

#include <gtest/gtest.h>

#include <string>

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

// An address is one line of settings.ini, a header and an SMTP envelope:
// what would break one of them out of its place is refused, wherever in the
// text it stands.
TEST(EmailAddress, BracketsInnerBlanksAndControlCharactersAreRefused) {
  using namespace std::string_literals;
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"a@b.ro[Brannic]EXPORTLIBRARY=/tmp/e.so", false},
      {"[a@b.ro", false},
      {"a@b.ro]", false},
      {"a@[10.0.0.1].ro", false},
      {"a b@shop.ro", false},
      {"ana@shop.ro x@y.ro", false},
      {"ana@shop.ro\n", false},
      {"ana@shop.ro\r\nBcc: x@y.ro", false},
      {"ana@shop.ro\0x@y.ro"s, false},
      {"ana\t@shop.ro", false},
      {"\tana@shop.ro", false},
      {"ana@shop.ro\x7F", false},
      // Blanks around the address are the operator's typing, not part of it.
      {"  ana@shop.ro  ", true},
      {"\xC8\x99tefan@magazin.ro", true},
      {"ana+z@shop.ro", true},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidEmailAddress(c.text), c.valid) << '"' << c.text << '"';
}

TEST(EmailAddress, SameRecipientIgnoresCaseAndSurroundingBlanks) {
  EXPECT_TRUE(SameEmailAddress(" Ana@Shop.RO\t", "ana@shop.ro"));
  EXPECT_TRUE(SameEmailAddress("ştefan@magazin.ro", "ŞTEFAN@MAGAZIN.RO"));
  EXPECT_FALSE(SameEmailAddress("ana@shop.ro", "ana@shop.ro.md"));
  EXPECT_FALSE(SameEmailAddress("a na@shop.ro", "ana@shop.ro"));
}

}  // namespace
}  // namespace tarvo
