// Send_mail_thread: the program's only mail sender. Every five seconds it
// looks into the outbox, sends the first complete mail folder over SMTP and
// moves it to SentBox, or to ErrorBox when the folder itself is faulty. A
// mail the server cannot take now stays queued for the next pass.
//
// Thread contract: the owner (the application core, on the main thread)
// calls Start, Terminate and the destructor; the loop runs on the thread
// Start makes. The loop reads the settings store directly (its reads are
// atomic) and hands the status text to `publish`, which it calls on its own
// thread: the owner passes a function that posts it to the main loop.
// Terminate may be called while a mail is being sent: the transfer is
// abandoned within about a second and the mail stays queued.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarvo {

inline constexpr const char* kMailStatusAllSent = "ALL SENT";
inline constexpr const char* kMailStatusErrorPrefix = "ERROR:";

// What became of a mail folder in one pass.
enum class MailResult {
  kSent,     // moves to SentBox
  kRetry,    // no session, or the server refused the mail: stays queued
  kFaulty,   // the folder cannot make a mail: moves to ErrorBox
};

// Writes a failure to the error log unless it is the one logged last for the
// same mail: a server down for a day adds one line, not one every pass. A
// success, or a different text, lets the next failure through again.
class RepeatedFailureLog {
 public:
  void Failure(const std::string& mail, const std::string& text);
  void Success() { last_.clear(); }

 private:
  std::string last_;
};

class Send_mail_thread {
 public:
  using Publish = std::function<void(const std::string&)>;
  static constexpr std::chrono::milliseconds kPassInterval{5000};

  explicit Send_mail_thread(Publish publish, std::chrono::milliseconds pass_interval = kPassInterval);
  ~Send_mail_thread();
  Send_mail_thread(const Send_mail_thread&) = delete;
  Send_mail_thread& operator=(const Send_mail_thread&) = delete;

  void Start();
  // Ends the loop at its next test (or the current transfer) and waits for it.
  void Terminate();

  // One pass of the loop: find, send, move, publish.
  void RunPass();

 private:
  void Execute();
  bool GetCurrentFolderToSend(std::filesystem::path& folder);
  MailResult SendCurrentFolder(const std::filesystem::path& folder, std::string& error);
  void MoveToSent(const std::filesystem::path& folder);
  void MoveToError(const std::filesystem::path& folder, const std::string& error);

  Publish publish_;
  const std::chrono::milliseconds pass_interval_;
  std::atomic<bool> terminated_{false};
  std::mutex wait_mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  RepeatedFailureLog failures_;
};

}  // namespace tarvo
