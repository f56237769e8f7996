/*
 * Keeps, for each mail name, how many times in a row it has failed and when it may next be tried.
 * Failed bumps the count and sets the next try from Pause, Pausing compares that time with now,
 * and Forget or KeepOnly drop records.
 */
#include "mail/mail_retries.h"

#include <algorithm>

namespace tarvo {

std::chrono::seconds MailRetries::Pause(int failures) {
  std::chrono::seconds pause = kFirstPause;
  // Doubling stops once the cap is reached, so a large count cannot overflow. For example, 3
  // failures give 5, 10, 20 s, and 8 failures give 640 s, which min cuts to 600.
  for (int i = 1; i < failures && pause < kLongestPause; ++i) pause *= 2;
  return std::min(pause, kLongestPause);
}

bool MailRetries::Pausing(const std::string& mail, Clock::time_point now) const {
  auto found = mails_.find(mail);
  return found != mails_.end() && now < found->second.next_try;
}

void MailRetries::Failed(const std::string& mail, Clock::time_point now) {
  // operator[] makes a zero record on a mail's first failure, so that failure counts as 1.
  Record& record = mails_[mail];
  ++record.failures;
  record.next_try = now + Pause(record.failures);
}

void MailRetries::KeepOnly(const std::set<std::string>& queued) {
  std::erase_if(mails_, [&queued](const auto& entry) { return !queued.contains(entry.first); });
}

}  // namespace tarvo
