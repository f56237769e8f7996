/*
 * Checks the framing against fixed byte frames and frames built with EncodeChecksum, then the
 * decimal helpers' parsing, rounding and formatting.
 */
#include "wire_frame.h"

#include <gtest/gtest.h>

#include "decimal.h"

namespace devsim {
namespace {

// Returns the last event the reader produced over all the bytes, or nullopt if there was none.
std::optional<WireEvent> FeedAll(FrameReader& reader, const std::string& bytes) {
  std::optional<WireEvent> last;
  for (char c : bytes) {
    if (auto e = reader.Feed(c)) last = e;
  }
  return last;
}

TEST(SimFrames, ReadsTheKnownRequestForCommand90) {
  const std::string frame("\x01\x25\x26\x5A\x31\x05\x30\x30\x3D\x3B\x03", 11);
  FrameReader reader;
  auto event = FeedAll(reader, frame);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, WireEvent::Kind::kRequest);
  EXPECT_EQ(event->seq, 0x26);
  EXPECT_EQ(event->cmd, 0x5A);
  EXPECT_EQ(event->data, "1");
}

// LEN 0x24 is the smallest accepted, which leaves no data between CMD and postamble.
TEST(SimFrames, ReadsARequestWithoutData) {
  const std::string body("\x24\x30\x82\x05", 4);
  FrameReader reader;
  auto event = FeedAll(reader, "\x01" + body + EncodeChecksum(body) + "\x03");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->cmd, 130);
  EXPECT_TRUE(event->data.empty());
}

TEST(SimFrames, AnswerFrameCarriesStatusAndAChecksumOverLenToPostamble) {
  StatusBytes status{0x80, 0x80, 0x88, 0xD2, 0x80, 0xB8};
  std::string frame = BuildAnswerFrame(0x31, 48, "12,3", status);
  // Preamble, LEN, SEQ, CMD, four data bytes, separator, six status bytes, postamble, four
  // checksum bytes and terminator make 21 bytes.
  ASSERT_EQ(frame.size(), 1u + 1 + 1 + 1 + 4 + 1 + 6 + 1 + 4 + 1);
  EXPECT_EQ(frame.front(), '\x01');
  EXPECT_EQ(frame.back(), '\x03');
  EXPECT_EQ(frame.substr(4, 5), std::string("12,3\x04"));
  EXPECT_EQ(frame.substr(9, 6), std::string("\x80\x80\x88\xD2\x80\xB8"));
  unsigned sum = 0;
  // Indices 1 to 15 run from LEN through the postamble; the digits at 16 to 19 must give that sum,
  // most significant nibble first.
  for (size_t i = 1; i <= 15; ++i) sum += static_cast<unsigned char>(frame[i]);
  for (int nibble = 0; nibble < 4; ++nibble) {
    EXPECT_EQ(frame[16 + nibble], static_cast<char>(0x30 + ((sum >> (12 - 4 * nibble)) & 0xF)));
  }
}

TEST(SimFrames, MalformedRequestsAreReported) {
  const std::string good("\x01\x25\x26\x5A\x31\x05\x30\x30\x3D\x3B\x03", 11);
  struct Case {
    const char* name;
    size_t position;
    char replacement;
  };
  // Each case changes one byte of a valid frame: positions 8 and 9 are checksum digits, 5 the
  // postamble and 10 the terminator.
  for (const Case& c : {Case{"checksum digit", 8, '\x3C'}, Case{"postamble", 5, '\x06'},
                        Case{"terminator", 10, '\x04'}, Case{"checksum outside 0x30..0x3F", 9, 'A'}}) {
    std::string frame = good;
    frame[c.position] = c.replacement;
    FrameReader reader;
    auto event = FeedAll(reader, frame);
    ASSERT_TRUE(event) << c.name;
    EXPECT_EQ(event->kind, WireEvent::Kind::kMalformed) << c.name;
  }
  FrameReader reader;
  auto short_len = reader.Feed('\x01');
  // 0x23 is one below the smallest LEN, so the malformed event comes on this second byte.
  short_len = reader.Feed('\x23');
  ASSERT_TRUE(short_len);
  EXPECT_EQ(short_len->kind, WireEvent::Kind::kMalformed);
}

TEST(SimFrames, Dc1OutsideAFrameIsAnEventAndNoiseIsIgnored) {
  FrameReader reader;
  // Bytes between frames other than preamble and DC1, SYN included, produce no event.
  EXPECT_FALSE(reader.Feed('x'));
  EXPECT_FALSE(reader.Feed('\x16'));
  auto dc1 = reader.Feed('\x11');
  ASSERT_TRUE(dc1);
  EXPECT_EQ(dc1->kind, WireEvent::Kind::kDc1);
}

TEST(SimFrames, AHalfFrameIsForgottenAfterTheInterByteLimit) {
  const std::string good("\x01\x25\x26\x5A\x31\x05\x30\x30\x3D\x3B\x03", 11);
  FrameReader reader(std::chrono::milliseconds(100));
  auto start = FrameReader::Clock::now();
  // Four bytes stay pending; 500 ms later is past the 100 ms limit, so the next preamble clears
  // them and starts a fresh frame instead of growing the stale one.
  for (char c : good.substr(0, 4)) reader.Feed(c, start);
  std::optional<WireEvent> event;
  auto later = start + std::chrono::milliseconds(500);
  for (char c : good) {
    if (auto e = reader.Feed(c, later)) event = e;
  }
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, WireEvent::Kind::kRequest);
}

TEST(SimDecimal, ParsesOnlyWhatTheDeviceCanHoldExactly) {
  struct Case {
    const char* text;
    int decimals;
    std::optional<std::int64_t> value;
  };
  // Texts with more fraction digits than decimals, a comma, a space, a lone dot, two dots or too
  // many digits must yield nullopt.
  for (const Case& c : {Case{"2.50", 2, 250}, Case{"-0.5", 2, -50}, Case{"+10", 2, 1000}, Case{"0", 3, 0},
                        Case{"2.000", 3, 2000}, Case{"2.505", 2, std::nullopt}, Case{"", 2, std::nullopt},
                        Case{"1,5", 2, std::nullopt}, Case{" 1", 2, std::nullopt}, Case{".", 2, std::nullopt},
                        Case{"1.2.3", 2, std::nullopt}, Case{"99999999999999999999", 2, std::nullopt}}) {
    EXPECT_EQ(ParseScaled(c.text, c.decimals), c.value) << c.text;
  }
}

TEST(SimDecimal, RoundsHalfAwayFromZero) {
  EXPECT_EQ(LineValue(333, 1500), 500);   // 3.33 x 1.5 = 4.995
  EXPECT_EQ(LineValue(-333, 1500), -500);
  EXPECT_EQ(PercentOf(450, -1000), -45);  // 10 % of 4.50
  EXPECT_EQ(PercentOf(5, 1000), 1);       // 0.005 rounds up
  EXPECT_EQ(FormatScaled(-5, 2), "-0.05");
  EXPECT_EQ(FormatScaled(123456, 3), "123.456");
}

}  // namespace
}  // namespace devsim
