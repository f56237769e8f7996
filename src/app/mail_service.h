// The mail sender's life inside the core, and the status text it publishes:
// "ALL SENT" after a pass with nothing to send, "ERROR:" and the reason after
// a failed one. The page reads it as "mail_status" in the console state; the
// final export window empties it before it waits for a mail to leave.
//
// Thread contract: main thread only. The sender thread reaches the status
// only by posting to the main loop; a post still queued when the core is
// gone writes to the text it shares, never to this object.
#pragma once

#include <memory>
#include <string>

namespace tarvo {

class MainLoop;
class ConsoleRegistry;
class Send_mail_thread;

class MailService {
 public:
  explicit MailService(MainLoop& loop);
  ~MailService();

  // Once the settings are loaded; the sender then runs until Stop.
  void Start();
  // Ends the sender, abandoning a transfer in progress (the mail stays queued).
  void Stop();

  const std::string& Status() const { return *status_; }
  void ClearStatus() { status_->clear(); }

  void Register(ConsoleRegistry& registry);

 private:
  MainLoop& loop_;
  std::shared_ptr<std::string> status_ = std::make_shared<std::string>();
  std::unique_ptr<Send_mail_thread> sender_;
};

}  // namespace tarvo
