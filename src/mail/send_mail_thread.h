// Send_mail_thread: the program's only mail sender. Every five seconds it
// looks into the outbox, sends one complete mail folder over SMTP and moves
// it to SentBox, or to ErrorBox when the folder itself is faulty or the
// server refused the mail for good (5xx). A mail the server cannot take now
// (unreachable, or a 4xx) stays queued and pauses longer after each failure
// (MailRetries), while the mails queued after it are taken in turn.
//
// Thread contract: the owner (the application core, on the main thread)
// calls Start, Terminate and the destructor; the loop runs on the thread
// Start makes. The loop reads the settings store directly (its reads are
// atomic) and calls `publish` and `given_up` on its own thread: the owner
// passes functions that post to the main loop.
// Terminate may be called while a mail is being sent: the transfer is
// abandoned within about a second and the mail stays queued.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "mail/mail_retries.h"

namespace tarvo {

inline constexpr const char* kMailStatusAllSent = "ALL SENT";
inline constexpr const char* kMailStatusErrorPrefix = "ERROR:";

// What became of a mail folder in one pass.
enum class MailResult {
  kSent,     // moves to SentBox
  kRetry,    // no session, or the server refused the mail for now: stays queued, pausing
  kFaulty,   // the folder cannot make a mail, or the server refused it for good: moves to ErrorBox
};

// Writes a failure to the error log unless it is the one logged last for the
// same mail: a server down for a day adds one line per mail, not one every
// pass. A mail that went out, or a different text, lets the next failure
// through again.
class RepeatedFailureLog {
 public:
  void Failure(const std::string& mail, const std::string& text);
  void Success(const std::string& mail) { last_.erase(mail); }

 private:
  std::map<std::string, std::string> last_;  // mail -> the shape of its last failure
};

class Send_mail_thread {
 public:
  // The status text, and the mail folder it is about ("" for "ALL SENT").
  using Publish = std::function<void(const std::string& text, const std::string& mail)>;
  // A mail moved to ErrorBox: its folder name and the reason.
  using GivenUp = std::function<void(const std::string& mail, const std::string& reason)>;
  static constexpr std::chrono::milliseconds kPassInterval{5000};

  explicit Send_mail_thread(Publish publish, GivenUp given_up = nullptr,
                            std::chrono::milliseconds pass_interval = kPassInterval);
  ~Send_mail_thread();
  Send_mail_thread(const Send_mail_thread&) = delete;
  Send_mail_thread& operator=(const Send_mail_thread&) = delete;

  // False, with the system's reason, when no thread could be made.
  bool Start(std::string& error);
  // Ends the loop at its next test (or the current transfer) and waits for it.
  void Terminate();

  // One pass of the loop: find, send, move, publish.
  void RunPass();

 private:
  enum class Found { kMail, kNone, kAllPausing };

  void Execute();
  Found GetCurrentFolderToSend(std::filesystem::path& folder);
  MailResult SendCurrentFolder(const std::filesystem::path& folder, std::string& error);
  void MoveToSent(const std::filesystem::path& folder);
  void MoveToError(const std::filesystem::path& folder, const std::string& error);

  Publish publish_;
  GivenUp given_up_;
  const std::chrono::milliseconds pass_interval_;
  std::atomic<bool> terminated_{false};
  std::mutex wait_mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  RepeatedFailureLog failures_;
  MailRetries retries_;
};

}  // namespace tarvo
