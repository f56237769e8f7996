// The mail sender's life inside the core, and the status text it publishes:
// "ALL SENT" after a pass with nothing to send, "ERROR:" and the reason after
// a failed one, with the mail folder the reason is about. The page reads it
// as "mail_status" in the console state; the final export window empties it
// before it waits for its mail to leave, and then reads only what concerns
// that mail. A mail the sender gives up on is said in red in the journal.
//
// Thread contract: main thread only. The sender thread reaches the status
// only by posting to the main loop; a post still queued when the core is
// gone writes to the state it shares, never to this object.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace tarvo {

class MainLoop;
class ConsoleRegistry;
class Send_mail_thread;

class MailService {
 public:
  // What the service tells the operator: a journal line in red, a message box.
  struct Operator {
    std::function<void(const std::string& title, const std::string& text)> error_line;
    std::function<void(const std::string& text)> message;
  };
  // Starts the sender's thread; false with the system's reason when none
  // could be made. The default is Send_mail_thread::Start.
  using Starter = std::function<bool(Send_mail_thread& sender, std::string& error)>;

  MailService(MainLoop& loop, Operator to_operator, Starter starter = nullptr);
  ~MailService();

  // Once the settings are loaded; the sender then runs until Stop.
  void Start();
  // Ends the sender, abandoning a transfer in progress (the mail stays queued).
  void Stop();
  bool Running() const { return sender_ != nullptr; }

  const std::string& Status() const { return status_->text; }
  // The status when it is "ALL SENT" or about the mail folder `mail`, else "".
  std::string StatusOf(const std::string& mail) const;
  void ClearStatus() { *status_ = {}; }

  void Register(ConsoleRegistry& registry);

 private:
  struct PublishedStatus {
    std::string text;
    std::string mail;
  };

  MainLoop& loop_;
  Operator operator_;
  Starter starter_;
  std::shared_ptr<PublishedStatus> status_ = std::make_shared<PublishedStatus>();
  std::unique_ptr<Send_mail_thread> sender_;
};

}  // namespace tarvo
