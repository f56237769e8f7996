/*
 * Each test passes raw status bytes built with Bytes. It then checks the resulting item values,
 * list lines, error number and printing check against them.
 */
#include "device/device_status.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Each int becomes one char, so zero bytes and bytes above 0x7F go through unchanged.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(DeviceStatus, BitsMapToItemNumbersAndTheListMarksAbnormalValues) {
  FiscalPrinterStatus status(/*bound_to_list=*/true);
  // 0x80 sets bit 7 of every byte, giving items 7, 17 up to 57. 0x88 in byte 2 also sets bit 3,
  // which is item 23.
  status.UpdateFromStatusBytes(Bytes({0x80, 0x80, 0x88, 0x80, 0x80, 0x80}));
  for (int number : {0, 1, 2, 3, 4, 5, 6, 7, 10, 17, 20, 23, 26, 27, 37, 47, 53, 57}) {
    bool expected = number == 7 || number == 17 || number == 23 || number == 27 || number == 37 ||
                    number == 47 || number == 57;
    EXPECT_EQ(status.Value(number), expected ? 1 : 0) << number;
  }
  bool saw_open_receipt = false;
  for (const auto& line : status.ListLines()) {
    if (line.text == " * Bon fiscal deschis") {
      saw_open_receipt = true;
      EXPECT_TRUE(line.checked);
    }
    // These three items normally read 1 and here read 0, so their lines carry the star and are
    // unchecked.
    for (const char* normally_set : {"Printarea permisa", "Dispozitivul este fiscalizat", "Nr.Fiscal Setat"}) {
      if (line.text.find(normally_set) != std::string::npos) {
        EXPECT_EQ(line.text, std::string(" * ") + normally_set);
        EXPECT_FALSE(line.checked);
      }
    }
  }
  EXPECT_TRUE(saw_open_receipt);
  // Of the 48 items, 22 have shown set in the table.
  EXPECT_EQ(status.ListLines().size(), 22u);  // the shown items only
  // The same bytes again hit the early return, so the rebuild count stays at 1.
  status.UpdateFromStatusBytes(Bytes({0x80, 0x80, 0x88, 0x80, 0x80, 0x80}));
  EXPECT_EQ(status.ListRebuilds(), 1);
}

TEST(DeviceStatus, WrongSizeAndUnknownItemsRaise) {
  FiscalPrinterStatus status;
  // Five bytes throw before any bit is written, so item 26 still reads 0.
  EXPECT_THROW(status.UpdateFromStatusBytes("12345"), StatusError);
  EXPECT_EQ(status.Value(26), 0);
  try {
    // Item 8 has no table entry, because the bits stop at 7 in each byte.
    status.Item(8);
    FAIL();
  } catch (const StatusError& e) {
    EXPECT_STREQ(e.what(), "Status Item 8 not found");
  }
}

TEST(DeviceStatus, ErrorNumberIsBitsSixToOneOfTheFourthByte) {
  struct Case {
    int fourth;
    bool ok;
    const char* error;
  } cases[] = {{0xD2, false, "DAILY_Z_REPORT_NOT_PRINTED"},
               {0xD3, false, "DAILY_Z_REPORT_NOT_PRINTED"},
               {0x81, true, ""},
               {0x80, true, ""},
               {0x83, false, "Undefined Error:2"}};
  // Masking with 0x7E, 0xD2 and 0xD3 both give 82, 0x81 and 0x80 give 0, and 0x83 gives 2.
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ErrorNumberFromStatus(Bytes({0x80, 0x80, 0x80, c.fourth, 0x80, 0x80}), error), c.ok) << c.fourth;
    if (!c.ok) {
      EXPECT_EQ(error, c.error);
    }
  }
  std::string error;
  // "abc" has three bytes, one too few for a fourth.
  EXPECT_FALSE(ErrorNumberFromStatus("abc", error));
  EXPECT_EQ(error, "Status does not contain error number");
}

TEST(DeviceStatus, PrintingCheckOrderAndSeverities) {
  // byte 0: bit2 clock, bit4 mechanism, bit5 general; byte 1: bit0 Z, bit1 not allowed;
  // byte 2: bit0 paper, bit3 fiscal open, bit6 printing allowed.
  struct Case {
    std::string bytes;
    const char* code;  // nullptr: no problem
    int severity;
  } cases[] = {
      {Bytes({0x10, 0, 0x41, 0, 0, 0}), "ErrorCode:PrintingMechanismError", kStopPrinting},
      {Bytes({0, 0x01, 0x40, 0, 0, 0}), "ErrorCode:DailyZNeedsToBePrinted", kWaitAndRetry},
      {Bytes({0x04, 0, 0x40, 0, 0, 0}), "ErrorCode:TheRealTimeClockIsNotSynchronized", kStopPrinting},
      {Bytes({0, 0, 0x41, 0, 0, 0}), "ErrorCode:EndOfPaper", kRetryOnce},
      {Bytes({0, 0x02, 0x40, 0, 0, 0}), "ErrorCode:NotAllowedCommand", kRetryOnce},
      {Bytes({0, 0, 0, 0, 0, 0}), "ErrorCode:PrintingIsNotAllowed", kRetryOnce},
      {Bytes({0x20, 0, 0x40, 0, 0, 0}), "ErrorCode:GeneralError", kStopPrinting},
      {Bytes({0, 0, 0x40, 0, 0, 0}), nullptr, -1},
      {Bytes({0, 0, 0x48, 0, 0, 0}), nullptr, -1},  // a fiscal receipt open, printing allowed
      {Bytes({0, 0, 0x60, 0, 0, 0}), nullptr, -1},  // a non-fiscal receipt open, printing allowed
      // Out of PC mode with a receipt open: the command was refused all the same.
      {Bytes({0, 0, 0x08, 0, 0, 0}), "ErrorCode:PrintingIsNotAllowed", kRetryOnce},
      {Bytes({0, 0, 0x20, 0, 0, 0}), "ErrorCode:PrintingIsNotAllowed", kRetryOnce},
  };
  // Each case uses a fresh status, so no earlier bytes trigger the early return. For example, 0x41
  // in byte 2 sets end of paper and printing allowed, and with 0x10 in byte 0 the mechanism error
  // wins.
  for (const auto& c : cases) {
    FiscalPrinterStatus status;
    status.UpdateFromStatusBytes(c.bytes);
    int severity = -1;
    std::string error = "untouched";
    bool found = CheckPrintingErrors(status, severity, error);
    EXPECT_EQ(found, c.code != nullptr);
    if (c.code == nullptr) {
      // When no problem is found, both out parameters must be left untouched.
      EXPECT_EQ(error, "untouched");
      continue;
    }
    // Only the ErrorCode line is compared; the instruction text follows the newline.
    EXPECT_EQ(error.substr(0, error.find('\n')), c.code);
    EXPECT_EQ(severity, c.severity) << c.code;
  }
  FiscalPrinterStatus paper;
  paper.UpdateFromStatusBytes(Bytes({0, 0, 0x41, 0, 0, 0}));
  std::string error;
  ASSERT_TRUE(CheckPrintingErrors(paper, error));
  // The full text is the table name "Lispa hartie" followed by the fixed instruction.
  EXPECT_EQ(error, "ErrorCode:EndOfPaper\n#Lispa hartie. Inlocuiti rola si apasati tasta C pe casa.");
}

}  // namespace
}  // namespace tarvo
