// When a mail the server could not take now may be tried again. Each failed
// attempt doubles the mail's pause (5 s, 10 s, 20 s ... up to 10 minutes),
// so a mail refused for a while neither hammers the server nor holds up the
// mails queued after it: the sender takes whichever mail is not pausing.
//
// Thread contract: owned by the sender thread; no locking.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>

namespace tarvo {

class MailRetries {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kFirstPause{5};
  static constexpr std::chrono::seconds kLongestPause{600};

  // The pause after the mail's `failures`-th failure in a row (1 or more).
  static std::chrono::seconds Pause(int failures);

  // True while the mail's pause after its last failure lasts.
  bool Pausing(const std::string& mail, Clock::time_point now) const;
  void Failed(const std::string& mail, Clock::time_point now);
  // Sent or moved out of the outbox: its record goes.
  void Forget(const std::string& mail) { mails_.erase(mail); }
  // Drops the records of mails no longer queued.
  void KeepOnly(const std::set<std::string>& queued);

 private:
  struct Record {
    int failures = 0;
    Clock::time_point next_try{};
  };
  std::map<std::string, Record> mails_;
};

}  // namespace tarvo
