#include "mail/email_address.h"

#include "common/text.h"

namespace tarvo {

bool IsValidEmailAddress(std::string_view text) {
  if (Trim(text).empty()) return false;
  size_t at = text.find('@');
  if (at == std::string_view::npos || at < 1) return false;
  size_t dot = text.rfind('.');
  return dot != std::string_view::npos && dot > at && dot + 1 < text.size();
}

std::string EmailAddressKey(std::string_view address) { return ToUpperUtf8(Trim(address)); }

bool SameEmailAddress(std::string_view a, std::string_view b) { return EmailAddressKey(a) == EmailAddressKey(b); }

}  // namespace tarvo
