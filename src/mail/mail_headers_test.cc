/*
 * Checks the header encoders against their outside forms: Base64 against known vectors, encoded
 * words by decoding them back with a small local decoder, attachment parameters and line breaks by
 * exact strings, and the date and message id by pattern.
 */
#include "mail/mail_headers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/codepage.h"
#include "common/text.h"
#include "mail/testing/local_time.h"

namespace tarvo {
namespace {

// Decodes only as far as the tests need: six bits are gathered per character, a byte is emitted
// each time eight are available, and decoding stops at the first "="; "Zg==" gives 25<<6|32 =
// 0x660, whose top eight bits 0x66 are "f".
std::string FromBase64(std::string_view text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<uint32_t>(alphabet.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

TEST(MailHeaders, Base64MatchesTheStandardVectors) {
  for (auto [plain, encoded] : std::vector<std::pair<const char*, const char*>>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(Base64(plain), encoded);
  }
}

// Each encoded word must stand alone: at most 75 characters and whole
// characters inside, or readers show replacement marks.
TEST(MailHeaders, EncodedWordsAreShortAndSplitBetweenCharacters) {
  const std::string subjects[] = {
      "Casa 1 Demo SRL Raport Z 7 - 05.03.2024",
      "Magazinul Ștefăniță Țăruș șî încă ceva foarte lung: ĂÂÎȘȚ ăâîșț ĂÂÎȘȚ ăâîșț ăâîșț",
      "x=?y",
  };
  for (const std::string& subject : subjects) {
    std::string header = EncodeHeaderText(subject);
    // Only ASCII text without "=?" is expected back unchanged, since Utf8Length equals the byte
    // count just for ASCII.
    if (subject.find("=?") == std::string::npos && Utf8Length(subject) == subject.size()) {
      EXPECT_EQ(header, subject);
      continue;
    }
    std::string decoded;
    // Undoing the fold leaves one encoded word per line.
    for (const std::string& word : Split(ReplaceAll(header, "\r\n ", "\n"), '\n')) {
      ASSERT_LE(word.size(), 75u) << word;
      ASSERT_TRUE(StartsWith(word, "=?UTF-8?B?") && EndsWith(word, "?=")) << word;
      // Drops the ten characters of "=?UTF-8?B?" and the closing "?=".
      std::string part = FromBase64(word.substr(10, word.size() - 12));
      EXPECT_TRUE(IsValidUtf8(part)) << word;
      decoded += part;
    }
    EXPECT_EQ(decoded, subject);
  }
}

TEST(MailHeaders, LineBreaksCannotEndAHeaderEarly) {
  // CR and LF each become a blank, hence the two blanks before Bcc.
  EXPECT_EQ(EncodeHeaderText("Raport\r\nBcc: x@y.ro"), "Raport  Bcc: x@y.ro");
  EXPECT_EQ(AttachmentDisposition("a\nb.txt"), "attachment; filename=\"a b.txt\"");
}

TEST(MailHeaders, AttachmentNamesOutsideAsciiUseTheExtendedParameter) {
  EXPECT_EQ(AttachmentDisposition("Z_000007.txt"), "attachment; filename=\"Z_000007.txt\"");
  EXPECT_EQ(AttachmentDisposition("say \"hi\".txt"), "attachment; filename=\"say \\\"hi\\\".txt\"");
  EXPECT_EQ(AttachmentDisposition("Raport lună ș.pdf"),
            "attachment; filename*=UTF-8''Raport%20lun%C4%83%20%C8%99.pdf");
  EXPECT_EQ(AttachmentContentType("lună.pdf"), "application/octet-stream; name=\"=?UTF-8?B?" + Base64("lună.pdf") + "?=\"");
}

TEST(MailHeaders, DateIsTheInternetForm) {
  // Only the shape is checked, because the day and the offset depend on the machine's time zone.
  EXPECT_THAT(MailDate(1709626542),
              ::testing::MatchesRegex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|"
                                      "Nov|Dec) [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4}"));
}

TEST(MailHeaders, MessageIdsOfOneSecondDifferAndKeepTheTimeInFront) {
  std::time_t when = testing::LocalTime(2024, 3, 5, 10, 15, 42);
  std::set<std::string> ids;
  for (int i = 0; i < 100; ++i) {
    std::string id = MessageId(when, "tarvo.ro");
    EXPECT_TRUE(std::regex_match(id, std::regex("<05032024101542\\.[0-9a-f]{16}\\.[0-9]+@tarvo\\.ro>"))) << id;
    ids.insert(id);
  }
  // A hundred distinct ids from one second show that the counter, not the time, keeps them apart.
  EXPECT_EQ(ids.size(), 100u);
}

TEST(MailHeaders, DomainIsWhatFollowsTheLastAt) {
  EXPECT_EQ(AddressDomain("rapoarte@tarvo.ro"), "tarvo.ro");
  EXPECT_EQ(AddressDomain("no-address"), "");
}

}  // namespace
}  // namespace tarvo
