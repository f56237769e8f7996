/*
 * Checks each part of the origin gate in turn: the table of texts against NormaliseOrigin, then
 * the PrintOrigins flow of asking, answering and refusing, loading and saving the setting, the "*"
 * entry, and the cap on pending questions. Each test builds its own PrintOrigins, so no state
 * carries between them.
 */
#include "http/print_origins.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

using Strings = std::vector<std::string>;

TEST(PrintOrigins, OriginsAreReadAsBrowsersSendThem) {
  struct Case {
    const char* text;
    const char* normalised;  // nullptr: not an origin
  };
  const Case cases[] = {
      {"https://pos.example", "https://pos.example"},
      {"  HTTPS://POS.Example/ ", "https://pos.example"},
      {"http://127.0.0.1:5123", "http://127.0.0.1:5123"},
      {"http://pos.example:80", "http://pos.example"},
      {"https://pos.example:443", "https://pos.example"},
      {"https://pos.example:8443", "https://pos.example:8443"},
      {"http://[::1]:3000", "http://[::1]:3000"},
      {"*", "*"},
      {"null", nullptr},
      {"pos.example", nullptr},
      {"ftp://pos.example", nullptr},
      {"https://pos.example/cashier", nullptr},
      {"https://pos.example:0", nullptr},
      {"https://pos.example:65536", nullptr},
      {"https://pos.example:", nullptr},
      {"https://", nullptr},
      {"https://pos example", nullptr},
      {"https://user@pos.example", nullptr},
      {"https://[::1", nullptr},
  };
  // Each case must either be rejected outright or normalise to exactly the expected text.
  for (const Case& c : cases) {
    std::optional<std::string> origin = NormaliseOrigin(c.text);
    if (c.normalised == nullptr) {
      // The unexpected result is printed, so a wrongly accepted text shows what it became.
      EXPECT_FALSE(origin.has_value()) << c.text << " -> " << origin.value_or("");
    } else {
      // A missing result turns into "(none)", which never equals an expected origin, so the
      // failure message stays readable.
      EXPECT_EQ(origin.value_or("(none)"), c.normalised) << c.text;
    }
  }
}

TEST(PrintOrigins, AnUnknownOriginIsAskedOnceAndTheAnswerHolds) {
  PrintOrigins origins;
  Strings questions;
  // The callback records every question put, so the test can check that each origin is asked only
  // once.
  origins.SetQuestionCallback([&](const std::string& origin) { questions.push_back(origin); });

  EXPECT_FALSE(origins.Approved("https://pos.example"));
  origins.NoteRefused("https://pos.example");
  origins.NoteRefused("https://POS.example");  // the same site: asked once
  origins.NoteRefused("https://other.example");
  origins.NoteRefused("null");  // nothing the operator could judge
  EXPECT_EQ(origins.Asking(), (Strings{"https://pos.example", "https://other.example"}));
  EXPECT_EQ(questions, (Strings{"https://pos.example", "https://other.example"}));

  std::string error;
  ASSERT_TRUE(origins.Allow("https://pos.example", error)) << error;
  origins.Refuse("https://other.example");
  EXPECT_TRUE(origins.Approved("https://pos.example"));
  EXPECT_TRUE(origins.Approved("https://pos.example:443"));
  EXPECT_FALSE(origins.Approved("http://pos.example"));  // another origin
  EXPECT_FALSE(origins.Approved("https://other.example"));
  EXPECT_TRUE(origins.Asking().empty());
  origins.NoteRefused("https://other.example");  // refused in this run: not asked again
  EXPECT_TRUE(origins.Asking().empty());
  EXPECT_EQ(questions.size(), 2u);

  // Remove normalises its argument, so the trailing "/" form still finds and removes the stored
  // entry.
  origins.Remove("https://pos.example/");
  EXPECT_FALSE(origins.Approved("https://pos.example"));
}

TEST(PrintOrigins, TheListIsKeptAsTheSettingHoldsIt) {
  PrintOrigins origins;
  // "not-an-origin" is dropped, and the upper-case entry normalises to the first one, so it is not
  // kept twice.
  origins.Load("https://pos.example  http://127.0.0.1:5123 not-an-origin HTTPS://POS.EXAMPLE");
  EXPECT_EQ(origins.ApprovedList(), (Strings{"https://pos.example", "http://127.0.0.1:5123"}));
  // The setting is written back normalised, joined by single blanks.
  EXPECT_EQ(origins.SettingText(), "https://pos.example http://127.0.0.1:5123");
  std::string error;
  // A path makes the text no origin; the error must quote it, and the list stays at two entries.
  EXPECT_FALSE(origins.Allow("https://pos.example/cashier", error));
  EXPECT_NE(error.find("https://pos.example/cashier"), std::string::npos) << error;
  EXPECT_EQ(origins.ApprovedList().size(), 2u);
}

TEST(PrintOrigins, AStarLetsEveryPageIn) {
  PrintOrigins origins;
  EXPECT_FALSE(origins.OpenToAll());
  std::string error;
  ASSERT_TRUE(origins.Allow("*", error)) << error;
  EXPECT_TRUE(origins.OpenToAll());
  EXPECT_TRUE(origins.Approved("https://anything.example"));
  EXPECT_TRUE(origins.Approved("null"));  // open means open, as the service once was
  origins.Remove("*");
  EXPECT_FALSE(origins.Approved("https://anything.example"));
  EXPECT_FALSE(origins.Approved("*"));  // a header of "*" is no origin
}

TEST(PrintOrigins, QuestionsAreCappedSoAFloodCannotGrowThem) {
  PrintOrigins origins;
  // Fifty distinct origins exceed the asking cap; the test checks only that the list stays below
  // fifty and keeps the earliest first, not the exact cap.
  for (int i = 0; i < 50; ++i) origins.NoteRefused("https://site" + std::to_string(i) + ".example");
  Strings asking = origins.Asking();
  ASSERT_FALSE(asking.empty());
  EXPECT_LT(asking.size(), 50u);
  EXPECT_EQ(asking.front(), "https://site0.example");  // the first are kept, in order
}

}  // namespace
}  // namespace tarvo
