/*
 * Tests for the frame layer: the exact bytes of a request frame, catalogue commands sent in the
 * device code page, the wrap of the sequence number, decoding of a good answer, the error text for
 * each kind of malformed answer, and that a failed decode leaves the command untouched. Answer
 * frames come from the pty_responder test helpers, and the terminator is popped off each one, as
 * SendAndReceive would do, before it is decoded.
 */
#include "device/frame.h"

#include <gtest/gtest.h>

#include "device/catalogue.h"
#include "device/testing/pty_responder.h"

namespace tarvo {
namespace {

using testing::AnswerFrame;
using testing::NormalStatus;

// Prints each byte as two upper-case hex digits and a space, so a failing comparison shows the raw
// frame. The byte is read as unsigned so that values from 0x80 up are not sign-extended, and four
// chars hold "XX " plus the terminating NUL.
std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    snprintf(buf, sizeof(buf), "%02X ", c);
    out += buf;
  }
  return out;
}

TEST(Frame, RequestBytesMatchTheWireFormat) {
  // Worked checksum: 0x25+0x26+0x5A+0x31+0x05 = 0xDB, and its four nibbles 0,0,D,B each plus 0x30
  // give 30 30 3D 3B.
  EXPECT_EQ(Hex(BuildRequestFrame(90, "1", 0x26)), "01 25 26 5A 31 05 30 30 3D 3B 03 ");
  // No data: LEN 0x24 and the checksum still covers LEN, SEQ, CMD and 0x05.
  EXPECT_EQ(Hex(BuildRequestFrame(130, "", 0x26)), "01 24 26 82 05 30 30 3D 31 03 ");
  // Only the low 8 bits of the code go out.
  EXPECT_EQ(BuildRequestFrame(999999, "", 0x30)[3], static_cast<char>(999999 & 0xFF));
}

// Command 54 is taken from the catalogue. Its first input, given as UTF-8, must reach the wire
// converted to the device code page, and the frame must carry the sequence number set just before
// it is built.
TEST(Frame, CatalogueCommandSendsItsJoinedInputsInTheDeviceCodePage) {
  BuildCatalogue();
  std::string error;
  ComandaDatecs command = *CommandWithCommandCode(54, error);
  command.inputs.Parameters()[0].value = "\xC8\x98" "ase";  // Șase
  SetSequenceForTest(0x40);
  std::string frame = BuildRequestFrame(command);
  EXPECT_EQ(frame[2], 0x40);
  EXPECT_EQ(frame.substr(4, 4), "\xAA" "ase");
}

// The sequence number counts up to 0xFE and then starts again at kFirstSequence (0x26), not at
// 0xFF or 0.
TEST(Frame, SequenceWrapsFromFEBackTo26) {
  SetSequenceForTest(0xFD);
  AdvanceSequence();
  EXPECT_EQ(CurrentSequence(), 0xFE);
  AdvanceSequence();
  EXPECT_EQ(CurrentSequence(), 0x26);
}

TEST(Frame, GoodAnswerDecodesAndIgnoresBytesAfterTheChecksum) {
  std::string answer = AnswerFrame(0x26, 90, "1.00 01Jan26,ABCD,1,RO,DY000123", NormalStatus());
  answer.pop_back();  // SendAndReceive keeps no terminator
  DecodedFrame frame;
  std::string error;
  ASSERT_TRUE(DecodeFrame(answer + "junk", frame, error)) << error;
  EXPECT_EQ(frame.seq, 0x26);
  EXPECT_EQ(frame.cmd, 90);
  EXPECT_EQ(frame.data, "1.00 01Jan26,ABCD,1,RO,DY000123");
  EXPECT_EQ(frame.status, NormalStatus());
}

// The positions are counted from the 0x04 separator: six status bytes, then the postamble at
// sep+7, then four BCC bytes from sep+8. Every truncated or altered copy fails exactly one of
// these checks.
TEST(Frame, EveryMalformedAnswerGivesItsMessageWithTheFifoHint) {
  std::string good = AnswerFrame(0x26, 90, "A,B", NormalStatus());
  good.pop_back();
  const size_t sep = good.find('\x04');
  std::string wrong_bcc = good;
  wrong_bcc.back() = static_cast<char>(wrong_bcc.back() ^ 1);
  std::string bcc_out_of_range = good;
  bcc_out_of_range[sep + 8] = 'Z';
  std::string no_postamble = good;
  no_postamble[sep + 7] = 'x';
  struct Case {
    std::string answer;
    const char* message;
  } cases[] = {
      {"", "ERROR Decode : Not enough data to read PREAMBLE"},
      {"\x02\x25", "ERROR Decode : No Preamble Found"},
      {"\x01", "ERROR Decode : Not enough data to read LEN"},
      {"\x01\x25", "ERROR Decode : Not enough data to read SEQ"},
      {"\x01\x25\x26", "ERROR Decode : Not enough data to read CMD "},
      {"\x01\x25\x26\x5A", "ERROR Decode : Not enough data to read POST_AMBLE2"},
      {"\x01\x25\x26\x5A" "ABC", "ERROR Decode : POST_AMBLE2 Not Found"},
      {good.substr(0, sep + 4), "ERROR Decode : Not enough data to read STATUS"},
      {good.substr(0, sep + 7), "ERROR Decode : Not enough data to read POST_AMBLE"},
      {no_postamble, "ERROR Decode : POST_AMBLE Not Found"},
      {good.substr(0, sep + 10), "ERROR Decode : Not enough data to read BCC"},
      {wrong_bcc, "ERROR Decode : PRINTER BCC is wrong"},
      {bcc_out_of_range, "ERROR Decode : PRINTER BCC is wrong"},
  };
  for (const auto& c : cases) {
    DecodedFrame frame;
    std::string error;
    EXPECT_FALSE(DecodeFrame(c.answer, frame, error)) << Hex(c.answer);
    EXPECT_EQ(error, std::string(c.message) + " - Atentie! USE FIFO trebuie BIFAT la COM in Device Manager")
        << Hex(c.answer);
  }
}

// The decode fails on a frame cut off after SEQ, so neither the outputs nor status_bytes may be
// overwritten.
TEST(Frame, FailedDecodeLeavesTheCommandAsItWas) {
  BuildCatalogue();
  std::string error;
  ComandaDatecs command = *CommandWithCommandCode(97, error);
  command.outputs.Parameters()[0].value = "19.00";
  command.status_bytes = "before";
  EXPECT_FALSE(DecodeAnswerFrame(command, "\x01\x25\x26", error));
  EXPECT_EQ(command.OutputValue("TaxA"), "19.00");
  EXPECT_EQ(command.status_bytes, "before");
}

}  // namespace
}  // namespace tarvo
