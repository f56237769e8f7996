// Who may use the console. Every local account can reach the loopback port,
// so the port proves nothing: the console answers only to whoever holds the
// run's token, which is written to console.link for the program's user and
// its group. A browser shows the token once, in the link the operator opens
// (/?token=...); the answer to that link gives it a session cookie, the run's
// session secret, and from then on the browser needs nothing else. The
// cookie is HttpOnly (no script reads it), SameSite=Strict (no other site's
// page sends it) and named after the port, so two programs on one machine
// keep their sessions apart.
//
// Thread contract: token, secret and port are fixed before the service
// starts (SetPort once, on the starting thread); the checks are const and
// run on the HTTP connection threads, several at once.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "http/server.h"

namespace tarvo {

class ConsoleSession {
 public:
  ConsoleSession(std::string token, std::string secret);

  void SetPort(int port) { port_ = port; }
  const std::string& Token() const { return token_; }
  // Handed to the program that replaces this one in place (an update), so
  // the operator's browser keeps its session across the restart.
  const std::string& Secret() const { return secret_; }

  bool TokenMatches(std::string_view offered) const;
  // The request carries this run's session cookie.
  bool CookieMatches(const HttpRequest& request) const;
  // The Set-Cookie value that opens a session in the browser.
  std::string OpeningCookie() const;
  std::string CookieName() const;

 private:
  std::string token_;
  std::string secret_;
  std::atomic<int> port_{0};
};

// Compared in full whatever the first difference, so the answer's timing
// says nothing about how much of a guess was right.
bool ConstantTimeEquals(std::string_view offered, std::string_view expected);

// The value of the cookie `name` in a Cookie header; empty when absent.
std::string CookieValue(std::string_view header, std::string_view name);

}  // namespace tarvo
