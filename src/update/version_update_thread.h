// Version_Update_Thread: one HTTP request to the update service, on a thread
// of its own. A request with a target file is a download (GET into the file,
// progress reported); without one the answer is kept in memory (GET, or a
// form POST when form fields are given). Only HTTPS is spoken, with the
// server's certificate checked; plain HTTP only to a loopback address.
//
// Thread contract: the caller sets it up, then either Start()s it (the
// request runs on a new thread; progress and the end handler are posted to
// the main loop and run there, and the object lives until its end handler
// has run; with workers set, their Cancel() waits for the thread) or calls
// Run() on a thread of its own that waits for the answer.
// The results are read only after the request has ended.
#pragma once

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {

class MainLoop;
class UpdateWorkers;

class Version_Update_Thread : public std::enable_shared_from_this<Version_Update_Thread> {
 public:
  // The largest answer kept in memory (a version text, the DUK versions
  // file): a service that sends more is refused, not read on.
  static constexpr size_t kMaxAnswerBytes = 64 * 1024;

  static std::shared_ptr<Version_Update_Thread> Create(const std::string& url, MainLoop* loop = nullptr);

  void SetTargetFile(const std::filesystem::path& file) { target_file_ = file; }
  void SetFormFields(std::vector<std::string> name_value) { form_fields_ = std::move(name_value); }
  // Percent received, 0..100, each change once (on the main loop when started).
  void SetProgressHandler(std::function<void(int)> handler) { progress_ = std::move(handler); }
  void SetTerminationHandler(std::function<void(Version_Update_Thread&)> handler) { on_end_ = std::move(handler); }
  // CA bundle replacing the system's authorities (a private update service).
  void SetCaFile(const std::string& file) { ca_file_ = file; }
  // The owner's running threads: a started request counts in them until its
  // end has been handed to the main loop, and stops early once they are
  // cancelled (its end handler then never runs).
  void SetWorkers(std::shared_ptr<UpdateWorkers> workers) { workers_ = std::move(workers); }
  // A flag that ends the transfer within about a second when set (Run()).
  void SetCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

  void Start();
  // The request on the calling thread; true on success.
  bool Run();

  int ResultCode() const { return result_code_; }  // 1 after success, -1 otherwise
  const std::string& ErrorText() const { return error_text_; }
  // The answer's body, or "OK" after a download.
  const std::string& AnswerText() const { return answer_text_; }
  const std::string& Url() const { return url_; }

 private:
  Version_Update_Thread(const std::string& url, MainLoop* loop) : url_(url), loop_(loop) {}
  bool Perform(std::string& error);
  void ReportProgress(int percent);

  friend struct CurlCallbacks;

  std::string url_;
  MainLoop* loop_;
  std::filesystem::path target_file_;
  std::vector<std::string> form_fields_;
  std::function<void(int)> progress_;
  std::function<void(Version_Update_Thread&)> on_end_;
  std::string ca_file_;
  std::shared_ptr<UpdateWorkers> workers_;
  const std::atomic<bool>* cancel_ = nullptr;

  int result_code_ = -1;
  std::string error_text_;
  std::string answer_text_;
  // While the request runs: the body kept in memory or the open target file.
  std::string body_;
  std::FILE* file_ = nullptr;
  bool write_failed_ = false;
  bool answer_too_large_ = false;
  int last_percent_ = -1;
};

// The URL with its unsafe characters (blanks, quotes, non-ASCII) percent-
// encoded; false with the reason when it is no URL at all, or names another
// scheme than https, or http to a host that is not a loopback address.
bool SafeUpdateUrl(const std::string& url, std::string& safe, std::string& error);

}  // namespace tarvo
