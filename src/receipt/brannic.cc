#include "receipt/brannic.h"

#include <iterator>
#include <string_view>

#include "common/amount.h"
#include "common/text.h"
#include "config/log.h"

namespace tarvo {

namespace {

// Set on a thread while it converts lines for a caller that must not write
// the error log (the HTTP service, which a client could make write it).
thread_local bool quiet = false;

void LogConversionError(std::string_view text) {
  if (!quiet) LogError(text);
}

// Field 0 is the prefix word; n "^" give n+1 fields.
using Fields = std::vector<std::string>;
using Converter = bool (*)(const Fields& fields, std::string& fprint_line);

// Brannic amounts are whole hundredths or thousandths; four decimals keep a
// quantity of "1" (0.001) and a price written with decimals exact.
bool ParseScaled(const std::string& text, int64_t divisor, std::string& plain) {
  Amount value;
  if (!Amount::Parse(text, value)) return false;
  plain = Divide(value, Amount::FromWhole(divisor), 4).Plain();
  return true;
}

// A literal ";" would split the FPrint field; "@$" is its escaped form there.
std::string EscapeSemicolons(const std::string& text) { return ReplaceAll(text, ";", "@$"); }

bool ConvertBrannicToFPrintSaleCommand(const Fields& fields, std::string& fprint_line) {
  if (fields.size() < 6) {
    LogConversionError("ConvertBrannicToFPrintSaleCommand -> param count <6");
    return false;
  }
  const std::string name = EscapeSemicolons(fields[1]);
  const std::string& unit = fields[4];
  const std::string& vat = fields[5];
  const std::string department = fields.size() > 6 ? fields[6] : "1";
  std::string price, quantity;
  if (!ParseScaled(fields[2], 100, price) || !ParseScaled(fields[3], 1000, quantity)) {
    LogConversionError("ConvertBrannicToFPrintSaleCommand -> Error Coverting to currency");
    return false;
  }
  fprint_line = "S,1,______,_,__;" + name + ";" + price + ";" + quantity + ";" + department + ";1;" + vat +
                ";0;0;" + unit;
  return true;
}

bool ConvertBrannicToFPrintDiscountP(const Fields& fields, const char* type, std::string& fprint_line) {
  if (fields.size() < 2) {
    LogConversionError("ConvertBrannicToFPrintDiscountP -> param count <2");
    return false;
  }
  std::string value;
  if (!ParseScaled(fields[1], 100, value)) {
    LogConversionError("ConvertBrannicToFPrintDiscountP -> eroare conversie");
    return false;
  }
  fprint_line = std::string("C,1,______,_,__;") + type + ";" + value + ";;;;";
  return true;
}

bool ConvertDiscountPercent(const Fields& fields, std::string& out) {
  return ConvertBrannicToFPrintDiscountP(fields, "1", out);
}
bool ConvertDiscountValue(const Fields& fields, std::string& out) {
  return ConvertBrannicToFPrintDiscountP(fields, "3", out);
}
bool ConvertMarkupPercent(const Fields& fields, std::string& out) {
  return ConvertBrannicToFPrintDiscountP(fields, "0", out);
}
bool ConvertMarkupValue(const Fields& fields, std::string& out) {
  return ConvertBrannicToFPrintDiscountP(fields, "2", out);
}

bool ConvertSubtotal(const Fields&, std::string& fprint_line) {
  fprint_line = "T,1,______,_,__;4;;;;;";
  return true;
}

bool ConvertBrannicToFPrintTextCommand(const Fields& fields, std::string& fprint_line) {
  // A prefix word ends with "^", so field 1 always exists.
  fprint_line = "P,1,______,_,__;" + EscapeSemicolons(fields.size() > 1 ? fields[1] : "") + ";;;;;";
  return true;
}

bool ConvertBrannicToFPrintPayment(const Fields& fields, std::string& fprint_line) {
  if (fields.size() < 3) {
    LogConversionError("ConvertBrannicToFPrintPayment -> param count <3");
    return false;
  }
  Amount type;
  std::string amount;
  if (!Amount::Parse(fields[1], type) || !ParseScaled(fields[2], 100, amount)) {
    LogConversionError("ConvertBrannicToFPrintPayment -> eroare conversie");
    return false;
  }
  // Brannic counts payment types from 1, FPrint methods from 0.
  fprint_line = "T,1,______,_,__;" + (type - Amount::FromWhole(1)).Plain() + ";" + amount + ";;;;";
  return true;
}

bool ConvertClientFiscalCode(const Fields& fields, std::string& fprint_line) {
  if (fields.size() < 2) {
    // Logged under the payment converter's name, as this message always was.
    LogConversionError("ConvertBrannicToFPrintPayment -> param count <2");
    return false;
  }
  fprint_line = "K,1,______,_,__;" + fields[1] + ";;;;;";
  return true;
}

bool ConvertBrannicToInOutCash(const Fields& fields, const char* type, std::string& fprint_line) {
  if (fields.size() < 2) {
    LogConversionError("ConvertBrannicToInOutCash -> param count <2");
    return false;
  }
  std::string amount;
  if (!ParseScaled(fields[1], 100, amount)) {
    LogConversionError("ConvertBrannicToInOutCash -> eroare conversie");
    return false;
  }
  fprint_line = std::string("I,1,______,_,__;") + type + ";" + amount + ";;;;";
  return true;
}

bool ConvertCashIn(const Fields& fields, std::string& out) { return ConvertBrannicToInOutCash(fields, "0", out); }
bool ConvertCashOut(const Fields& fields, std::string& out) { return ConvertBrannicToInOutCash(fields, "1", out); }

bool ConvertXReport(const Fields&, std::string& fprint_line) {
  fprint_line = "Z,1,______,_,__;0;";
  return true;
}

bool ConvertZReport(const Fields&, std::string& fprint_line) {
  fprint_line = "Z,1,______,_,__;1;";
  return true;
}

struct BrannicPrefix {
  std::string_view word;  // upper case, "^" included
  Converter convert;
};

// Tried in this order, which callers rely on: it must not change.
constexpr BrannicPrefix kPrefixes[] = {
    {"S^", ConvertBrannicToFPrintSaleCommand},
    {"DP^", ConvertDiscountPercent},
    {"DV^", ConvertDiscountValue},
    {"MP^", ConvertMarkupPercent},
    {"MV^", ConvertMarkupValue},
    {"ST^", ConvertSubtotal},
    {"TL^", ConvertBrannicToFPrintTextCommand},
    {"P^", ConvertBrannicToFPrintPayment},
    {"CF^", ConvertClientFiscalCode},
    {"I^", ConvertCashIn},
    {"O^", ConvertCashOut},
    {"X^", ConvertXReport},
    {"Z^", ConvertZReport},
};
static_assert(std::size(kPrefixes) == 13);

bool StartsWithUpperCase(const std::string& line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  return ToUpperAscii(std::string_view(line).substr(0, prefix.size())) == prefix;
}

}  // namespace

bool ConvertBrannicLine(const std::string& line, std::string& fprint_line) {
  Fields fields;
  bool split = false;
  for (const BrannicPrefix& prefix : kPrefixes) {
    if (!StartsWithUpperCase(line, prefix.word)) continue;
    if (!split) {
      fields = Split(line, '^');
      split = true;
    }
    std::string converted;
    // A prefix that matches but fails does not end the search.
    if (prefix.convert(fields, converted)) {
      fprint_line = std::move(converted);
      return true;
    }
  }
  return false;
}

void ConvertBrannicLinesQuietly(std::vector<std::string>& lines) {
  quiet = true;
  ConvertBrannicLines(lines);
  quiet = false;
}

void ConvertBrannicLines(std::vector<std::string>& lines) {
  for (std::string& line : lines) {
    std::string fprint_line;
    if (ConvertBrannicLine(line, fprint_line)) line = std::move(fprint_line);
  }
}

}  // namespace tarvo
