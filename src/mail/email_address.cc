#include "mail/email_address.h"

#include "common/text.h"

namespace tarvo {

bool IsValidEmailAddress(std::string_view text) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return false;
  // The address goes on one line of settings.ini, into mail headers and
  // an SMTP envelope: none of them has room for these.
  if (HasControlCharacter(text) || trimmed.find_first_of(" []") != std::string::npos) return false;
  size_t at = text.find('@');
  if (at == std::string_view::npos || at < 1) return false;
  size_t dot = text.rfind('.');
  return dot != std::string_view::npos && dot > at && dot + 1 < text.size();
}

std::string EmailAddressKey(std::string_view address) { return ToUpperUtf8(Trim(address)); }

bool SameEmailAddress(std::string_view a, std::string_view b) { return EmailAddressKey(a) == EmailAddressKey(b); }

}  // namespace tarvo
