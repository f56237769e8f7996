// The FPrint receipt line language: recognising a line, converting one line
// into a command text, and the discount / ExtraInfo parts a sale or subtotal
// line may carry.
//
// Thread contract: a conversion runs on the thread that owns the device
// connection while it holds the device lock (it may program an article and
// reads the VAT rate cache). receipt_line.h hands converted lines on to the
// device.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/amount.h"
#include "common/status.h"

namespace tarvo {

class Tserial;

// The marker that starts a discount part attached to a sale or subtotal line.
constexpr const char* kDiscountMarker = "|C,1,______,_,__";
constexpr const char* kExtraInfoTag = "{ExtraInfo}";

// Blanks and control characters (codes 0 to 32) removed at both ends.
std::string TrimFPrint(const std::string& text);

// The kind letter of an FPrint line, or nothing.
std::optional<char> FPrintLineKind(const std::string& text);

// The fields of an FPrint line after its 16-character header.
std::vector<std::string> FPrintFields(const std::string& line);

struct FPrintConversion {
  std::string command_text;
  Amount first_amount;
  Amount second_amount;
  // Set when a failed conversion failed on the device (programming an
  // article): the device layer's code, so a silent device reads as one and
  // not as a bad line. kOk for a line that is wrong in itself.
  StatusCode device_failure = StatusCode::kOk;
};
bool ConvertFPrintLine(Tserial* port, const std::string& line, FPrintConversion& result, std::string& error);

struct Discount {
  int type = -1;  // -1: none; 0 markup %, 1 discount %, 2 markup amount, 3 discount amount
  std::string value;
};
bool GetDiscountTypeAndValueFromFprintLine(const std::vector<std::string>& fields, Discount& discount,
                                           std::string& error);

struct ExtraInfo {
  Amount correction;  // a
  Amount base;        // b
  Amount remainder;   // c
};
std::optional<ExtraInfo> ParseExtraInfo(const std::string& text);

}  // namespace tarvo
