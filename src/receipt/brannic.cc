/*
 * Rewrites lines of the Brannic language into FPrint lines with a fixed "X,1,______,_,__;" header
 * and ";"-separated fields; a Brannic line is a prefix word such as "S^" or "P^" followed by
 * fields split on "^". ConvertBrannicLine checks the kPrefixes table in order, ignoring case. It
 * splits the line once, on the first prefix that matches, and hands the same fields to each
 * matching converter until one succeeds. A failing converter fills its failure text, which is
 * logged only when log_failures is set. ConvertBrannicLines applies this to a list in place and
 * keeps any line that no prefix converts.
 */
#include "receipt/brannic.h"

#include <iterator>
#include <string_view>

#include "common/amount.h"
#include "common/text.h"
#include "config/log.h"

namespace tarvo {

namespace {

// Field 0 is the prefix word; n "^" give n+1 fields.
using Fields = std::vector<std::string>;
// A converter that fails says why in `failure`; the caller decides whether
// that goes to the error log.
using Converter = bool (*)(const Fields& fields, std::string& fprint_line, std::string& failure);

// Brannic amounts are whole hundredths or thousandths; four decimals keep a
// quantity of "1" (0.001) and a price written with decimals exact.
bool ParseScaled(const std::string& text, int64_t divisor, std::string& plain) {
  Amount value;
  // An unparsable text leaves plain unchanged, and the calling converter reports its own failure
  // text.
  if (!Amount::Parse(text, value)) return false;
  // Divides to four decimals, and Plain() writes the value without trailing zeros. For example,
  // price "250" with divisor 100 gives "2.5", and quantity "1" with divisor 1000 gives "0.001".
  plain = Divide(value, Amount::FromWhole(divisor), 4).Plain();
  return true;
}

// A literal ";" would split the FPrint field; "@$" is its escaped form there.
std::string EscapeSemicolons(const std::string& text) { return ReplaceAll(text, ";", "@$"); }

// Needs the prefix plus name, price, quantity, unit and VAT fields, six in all. A seventh field is
// the department, and any fields after it are ignored.
bool ConvertBrannicToFPrintSaleCommand(const Fields& fields, std::string& fprint_line, std::string& failure) {
  if (fields.size() < 6) {
    failure = "ConvertBrannicToFPrintSaleCommand -> param count <6";
    return false;
  }
  const std::string name = EscapeSemicolons(fields[1]);
  const std::string& unit = fields[4];
  const std::string& vat = fields[5];
  // Only an absent department becomes "1"; a department field that is present but empty stays
  // empty in the output.
  const std::string department = fields.size() > 6 ? fields[6] : "1";
  std::string price, quantity;
  // Price is in hundredths and quantity in thousandths, so "S^Paine^250^1000^BUC^1" gives price
  // 2.5 and quantity 1.
  if (!ParseScaled(fields[2], 100, price) || !ParseScaled(fields[3], 1000, quantity)) {
    failure = "ConvertBrannicToFPrintSaleCommand -> Error Coverting to currency";
    return false;
  }
  // Field order after the header is name, price, quantity, department, 1, VAT, 0, 0, unit. Only
  // the name is escaped; the unit and VAT are copied as written.
  fprint_line = "S,1,______,_,__;" + name + ";" + price + ";" + quantity + ";" + department + ";1;" + vat +
                ";0;0;" + unit;
  return true;
}

// Shared by the four discount and markup prefixes. type is written as the first FPrint field. The
// value, whether a percent or an amount, is divided by 100, so "DP^1000" gives 10.
bool ConvertBrannicToFPrintDiscountP(const Fields& fields, const char* type, std::string& fprint_line,
                                     std::string& failure) {
  if (fields.size() < 2) {
    failure = "ConvertBrannicToFPrintDiscountP -> param count <2";
    return false;
  }
  std::string value;
  if (!ParseScaled(fields[1], 100, value)) {
    failure = "ConvertBrannicToFPrintDiscountP -> eroare conversie";
    return false;
  }
  fprint_line = std::string("C,1,______,_,__;") + type + ";" + value + ";;;;";
  return true;
}

bool ConvertDiscountPercent(const Fields& fields, std::string& out, std::string& failure) {
  return ConvertBrannicToFPrintDiscountP(fields, "1", out, failure);
}
bool ConvertDiscountValue(const Fields& fields, std::string& out, std::string& failure) {
  return ConvertBrannicToFPrintDiscountP(fields, "3", out, failure);
}
bool ConvertMarkupPercent(const Fields& fields, std::string& out, std::string& failure) {
  return ConvertBrannicToFPrintDiscountP(fields, "0", out, failure);
}
bool ConvertMarkupValue(const Fields& fields, std::string& out, std::string& failure) {
  return ConvertBrannicToFPrintDiscountP(fields, "2", out, failure);
}

bool ConvertSubtotal(const Fields&, std::string& fprint_line, std::string&) {
  fprint_line = "T,1,______,_,__;4;;;;;";
  return true;
}

bool ConvertBrannicToFPrintTextCommand(const Fields& fields, std::string& fprint_line, std::string&) {
  // A prefix word ends with "^", so field 1 always exists.
  fprint_line = "P,1,______,_,__;" + EscapeSemicolons(fields.size() > 1 ? fields[1] : "") + ";;;;;";
  return true;
}

bool ConvertBrannicToFPrintPayment(const Fields& fields, std::string& fprint_line, std::string& failure) {
  if (fields.size() < 3) {
    failure = "ConvertBrannicToFPrintPayment -> param count <3";
    return false;
  }
  Amount type;
  std::string amount;
  // The payment type must parse as an Amount, so only a number passes. For example, "P^2^1550"
  // becomes method 1 with 15.5.
  if (!Amount::Parse(fields[1], type) || !ParseScaled(fields[2], 100, amount)) {
    failure = "ConvertBrannicToFPrintPayment -> eroare conversie";
    return false;
  }
  // Brannic counts payment types from 1, FPrint methods from 0.
  fprint_line = "T,1,______,_,__;" + (type - Amount::FromWhole(1)).Plain() + ";" + amount + ";;;;";
  return true;
}

bool ConvertClientFiscalCode(const Fields& fields, std::string& fprint_line, std::string& failure) {
  if (fields.size() < 2) {
    // Logged under the payment converter's name, as this message always was.
    failure = "ConvertBrannicToFPrintPayment -> param count <2";
    return false;
  }
  // The code is copied without trimming or escaping, and an empty code still converts.
  fprint_line = "K,1,______,_,__;" + fields[1] + ";;;;;";
  return true;
}

// Writes type "0" for cash in and "1" for cash out; the amount is in hundredths, as for discounts.
bool ConvertBrannicToInOutCash(const Fields& fields, const char* type, std::string& fprint_line,
                               std::string& failure) {
  if (fields.size() < 2) {
    failure = "ConvertBrannicToInOutCash -> param count <2";
    return false;
  }
  std::string amount;
  if (!ParseScaled(fields[1], 100, amount)) {
    failure = "ConvertBrannicToInOutCash -> eroare conversie";
    return false;
  }
  fprint_line = std::string("I,1,______,_,__;") + type + ";" + amount + ";;;;";
  return true;
}

bool ConvertCashIn(const Fields& fields, std::string& out, std::string& failure) {
  return ConvertBrannicToInOutCash(fields, "0", out, failure);
}
bool ConvertCashOut(const Fields& fields, std::string& out, std::string& failure) {
  return ConvertBrannicToInOutCash(fields, "1", out, failure);
}

// X^ and Z^ read no fields and differ only in the last field, 0 for X and 1 for Z.
bool ConvertXReport(const Fields&, std::string& fprint_line, std::string&) {
  fprint_line = "Z,1,______,_,__;0;";
  return true;
}

bool ConvertZReport(const Fields&, std::string& fprint_line, std::string&) {
  fprint_line = "Z,1,______,_,__;1;";
  return true;
}

// One row of the prefix table: the upper-case word to match and the converter that receives the
// fields of lines starting with it.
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
// Fixes the table at thirteen entries, so adding or dropping a prefix fails to compile until this
// count changes too.
static_assert(std::size(kPrefixes) == 13);

// Compares only the first prefix.size() characters after ASCII upper-casing. So "s^" matches "S^",
// while " S^" with a leading space matches nothing.
bool StartsWithUpperCase(const std::string& line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  return ToUpperAscii(std::string_view(line).substr(0, prefix.size())) == prefix;
}

}  // namespace

bool ConvertBrannicLine(const std::string& line, std::string& fprint_line, bool log_failures) {
  Fields fields;
  bool split = false;
  // Every word has "^" only at its end, so no word is a prefix of another: "ST^Apa" matches "ST^"
  // and never "S^", and at most one entry matches a given line.
  for (const BrannicPrefix& prefix : kPrefixes) {
    if (!StartsWithUpperCase(line, prefix.word)) continue;
    // The line is split only once a prefix matches, so a line that matches nothing costs just the
    // prefix checks.
    if (!split) {
      fields = Split(line, '^');
      split = true;
    }
    std::string converted;
    std::string failure;
    // A prefix that matches but fails does not end the search.
    if (prefix.convert(fields, converted, failure)) {
      fprint_line = std::move(converted);
      return true;
    }
    // A converter with nothing to report leaves failure empty, and then nothing is logged.
    if (log_failures && !failure.empty()) LogError(failure);
  }
  // fprint_line is assigned only on success, so a false return leaves the caller's value
  // untouched.
  return false;
}

void ConvertBrannicLines(std::vector<std::string>& lines, bool log_failures) {
  for (std::string& line : lines) {
    std::string fprint_line;
    // The converted text is moved in only on success; a failed or non-Brannic line keeps its text.
    if (ConvertBrannicLine(line, fprint_line, log_failures)) line = std::move(fprint_line);
  }
}

}  // namespace tarvo
