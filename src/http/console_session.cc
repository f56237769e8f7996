/*
 * Checks the run's token and session cookie, builds the Set-Cookie value that opens a session, and
 * picks one cookie out of a Cookie header. Both checks end in ConstantTimeEquals.
 */
#include "http/console_session.h"

#include "common/text.h"

namespace tarvo {

ConsoleSession::ConsoleSession(std::string token, std::string secret)
    : token_(std::move(token)), secret_(std::move(secret)) {}

bool ConsoleSession::TokenMatches(std::string_view offered) const { return ConstantTimeEquals(offered, token_); }

bool ConsoleSession::CookieMatches(const HttpRequest& request) const {
  std::optional<std::string> header = request.Header("Cookie");
  // An absent header or cookie yields no match, since an empty value cannot equal a non-empty
  // secret.
  return header && ConstantTimeEquals(CookieValue(*header, CookieName()), secret_);
}

// Before SetPort the name ends in "_0".
std::string ConsoleSession::CookieName() const { return "tarvo_console_" + std::to_string(port_); }

// No expiry: the session ends with the browser, and with this run.
std::string ConsoleSession::OpeningCookie() const {
  return CookieName() + "=" + secret_ + "; HttpOnly; SameSite=Strict; Path=/";
}

bool ConstantTimeEquals(std::string_view offered, std::string_view expected) {
  // An empty secret would let an empty offer in.
  if (expected.empty() || offered.size() != expected.size()) return false;
  unsigned char difference = 0;
  // The OR of byte XORs stays zero only when every byte agrees, and the loop visits each byte
  // whatever it finds.
  for (size_t i = 0; i < offered.size(); ++i) difference |= static_cast<unsigned char>(offered[i] ^ expected[i]);
  return difference == 0;
}

std::string CookieValue(std::string_view header, std::string_view name) {
  for (const std::string& pair : Split(header, ';')) {
    const size_t equals = pair.find('=');
    if (equals == std::string::npos) continue;
    // The pair is cut at its first '=', so "x=a=b" gives "a=b"; names compare whole after
    // trimming, so "xtarvo_console_4040" does not match, and the first matching pair wins.
    if (Trim(std::string_view(pair).substr(0, equals)) == name) return Trim(std::string_view(pair).substr(equals + 1));
  }
  return "";
}

}  // namespace tarvo
