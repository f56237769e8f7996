#include "app/cif.h"

namespace tarvo {

bool IsValidCif(const std::string& text, std::string* digits_out) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  if (digits_out != nullptr) *digits_out = digits;
  if (digits.size() < 5 || digits.size() > 10) return false;
  static const int kKey[] = {2, 3, 5, 7, 1, 2, 3, 5, 7};
  int sum = 0;
  // The digits before the control one, right to left, against the key in order.
  for (size_t i = 0; i + 1 < digits.size(); ++i) {
    int digit = digits[digits.size() - 2 - i] - '0';
    sum += digit * kKey[i];
  }
  int control = (sum * 10) % 11;
  if (control == 10) control = 0;
  return control == digits.back() - '0';
}

}  // namespace tarvo
