// The session cookie as browsers send it back: found by its exact name among
// others, compared in full, and never matched by an empty or partial guess.
#include "http/console_session.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(ConsoleSession, CookieIsFoundByItsExactName) {
  struct Case {
    const char* header;
    const char* value;
  };
  const Case cases[] = {
      {"tarvo_console_4040=abc", "abc"},
      {"theme=dark; tarvo_console_4040=abc; lang=ro", "abc"},
      {"theme=dark;tarvo_console_4040 = abc ;", "abc"},
      {"xtarvo_console_4040=zzz; tarvo_console_4040=abc", "abc"},
      {"tarvo_console_40401=zzz", ""},
      {"tarvo_console_404=zzz", ""},
      {"tarvo_console_4040", ""},
      {"", ""},
      {"tarvo_console_4040=a=b", "a=b"},
  };
  for (const Case& c : cases) EXPECT_EQ(CookieValue(c.header, "tarvo_console_4040"), c.value) << c.header;
}

TEST(ConsoleSession, OnlyTheWholeSecretMatches) {
  ConsoleSession session("0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210");
  session.SetPort(4040);
  EXPECT_EQ(session.OpeningCookie(), "tarvo_console_4040=fedcba9876543210fedcba9876543210; HttpOnly; SameSite=Strict; Path=/");
  auto with_cookie = [](const std::string& value) {
    HttpRequest request;
    request.headers = {{"Host", "127.0.0.1:4040"}, {"cookie", value}};
    return request;
  };
  EXPECT_TRUE(session.CookieMatches(with_cookie("tarvo_console_4040=fedcba9876543210fedcba9876543210")));
  for (const char* refused : {"tarvo_console_4040=fedcba9876543210fedcba987654321",
                              "tarvo_console_4040=fedcba9876543210fedcba98765432100",
                              "tarvo_console_4040=0123456789abcdef0123456789abcdef",
                              "tarvo_console_4041=fedcba9876543210fedcba9876543210", "tarvo_console_4040="}) {
    EXPECT_FALSE(session.CookieMatches(with_cookie(refused))) << refused;
  }
  EXPECT_FALSE(session.CookieMatches(HttpRequest{}));
  EXPECT_TRUE(session.TokenMatches("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(session.TokenMatches("fedcba9876543210fedcba9876543210"));
  EXPECT_FALSE(session.TokenMatches(""));
  // A run whose secret were empty must not let an empty cookie in.
  ConsoleSession empty("", "");
  EXPECT_FALSE(empty.TokenMatches(""));
  EXPECT_FALSE(empty.CookieMatches(with_cookie("tarvo_console_0=")));
}

}  // namespace
}  // namespace tarvo
