/*
 * Compares versions by splitting both at dots after trimming, padding the shorter list with empty
 * fields, and comparing pairs left to right, where the first unequal pair decides.
 */
#include "update/version_compare.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/text.h"

namespace tarvo {

namespace {

// Every dot yields a field, so "1..2" gives "1", "" and "2", and an empty version gives one empty
// field.
std::vector<std::string> Fields(std::string_view version) {
  std::vector<std::string> fields;
  std::string text = Trim(version);
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    fields.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return fields;
}

bool AllDigits(const std::string& field) {
  return !field.empty() && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int Sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Digit fields as numbers of any length: leading zeros dropped, then the
// longer number is the larger one.
int CompareNumbers(const std::string& a, const std::string& b) {
  // For an all-zero field find_first_not_of gives npos, clamped to the size, so "000" becomes ""
  // and equals "0".
  std::string x = a.substr(std::min(a.find_first_not_of('0'), a.size()));
  std::string y = b.substr(std::min(b.find_first_not_of('0'), b.size()));
  // Once leading zeros are gone, more digits mean a larger number: "281" against "99" is 3 digits
  // to 2, so 1.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return Sign(x.compare(y));
}

int CompareFields(const std::string& a, const std::string& b) {
  // Empty fields, including those added by padding, count as "0".
  std::string x = a.empty() ? "0" : a;
  std::string y = b.empty() ? "0" : b;
  if (AllDigits(x) && AllDigits(y)) return CompareNumbers(x, y);
  // When either side has a non-digit the fields compare as text, so "281b" is newer than "281a".
  return Sign(x.compare(y));
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  std::vector<std::string> x = Fields(a);
  std::vector<std::string> y = Fields(b);
  size_t count = std::max(x.size(), y.size());
  x.resize(count);
  y.resize(count);
  for (size_t i = 0; i < count; ++i) {
    int order = CompareFields(x[i], y[i]);
    if (order != 0) return order;
  }
  return 0;
}

}  // namespace tarvo
