/*
 * Runs one libcurl request per Version_Update_Thread. SafeUpdateUrl first checks and encodes the
 * address, then Perform configures an easy handle and streams the body through CurlCallbacks into
 * memory or into the target file, and Run turns the outcome into the result code, error and
 * answer. Start runs this on a detached thread that holds a shared_ptr to the object and counts
 * itself in the owner's UpdateWorkers. It posts progress and the end handler to the main loop when
 * one is given. The shared cancel flag is polled from libcurl's progress callback, which ends the
 * transfer.
 */
#include "update/version_update_thread.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/main_loop.h"
#include "common/text.h"
#include "update/update_workers.h"

namespace tarvo {

namespace {

constexpr long kConnectTimeoutSeconds = 20;
// A transfer that moves less than one byte a second for this long is dead.
constexpr long kStalledSeconds = 60;

// call_once makes the first request, from whichever thread, perform libcurl's global set-up
// exactly once.
void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsLoopbackHost(const std::string& host) {
  std::string name = ToUpperAscii(host);
  return name == "LOCALHOST" || name == "[::1]" || name == "::1" || StartsWith(name, "127.");
}

std::string UrlPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return "";
  std::string value = text;
  curl_free(text);
  return value;
}

}  // namespace

// libcurl's callbacks, friends of the request they are given.
struct CurlCallbacks {
  static size_t OnBody(char* data, size_t size, size_t count, void* request);
  static int OnProgress(void* request, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t);
};

bool SafeUpdateUrl(const std::string& url, std::string& safe, std::string& error) {
  InitialiseCurlOnce();
  CURLU* parsed = curl_url();
  // CURLU_URLENCODE percent-encodes blanks and other unsafe characters instead of refusing them.
  CURLUcode code = curl_url_set(parsed, CURLUPART_URL, Trim(url).c_str(), CURLU_URLENCODE);
  if (code != CURLUE_OK) {
    error = "Adresa incorecta " + url + ": " + curl_url_strerror(code);
    curl_url_cleanup(parsed);
    return false;
  }
  std::string scheme = ToUpperAscii(UrlPart(parsed, CURLUPART_SCHEME));
  std::string host = UrlPart(parsed, CURLUPART_HOST);
  safe = UrlPart(parsed, CURLUPART_URL);
  curl_url_cleanup(parsed);
  // The scheme is upper-cased first, so "https" in any case passes; plain http passes only for a
  // loopback host such as 127.0.0.1.
  if (scheme == "HTTPS" || (scheme == "HTTP" && IsLoopbackHost(host))) return true;
  error = "Adresa refuzata " + url + ": actualizarile se descarca doar prin https";
  return false;
}

std::shared_ptr<Version_Update_Thread> Version_Update_Thread::Create(const std::string& url, MainLoop* loop) {
  return std::shared_ptr<Version_Update_Thread>(new Version_Update_Thread(url, loop));
}

void Version_Update_Thread::Start() {
  if (workers_) {
    // Counted before the thread exists, so a Cancel running meanwhile cannot see zero active
    // threads and return early; the workers' flag also replaces any flag set with SetCancelFlag.
    workers_->Enter();
    cancel_ = workers_->CancelFlag();
  }
  // The capture keeps the object alive through Run and, copied into the posted task, until the end
  // handler has run on the main loop.
  std::thread([self = shared_from_this()] {
    self->Run();
    if (self->workers_ && self->workers_->Cancelled()) {
      // The owner is ending: nobody is left to read the answer.
    } else if (self->loop_ == nullptr) {
      if (self->on_end_) self->on_end_(*self);
    } else {
      self->loop_->PostToMain([self] {
        if (self->on_end_) self->on_end_(*self);
      });
    }
    // Leave comes only after the end has been posted, so Cancel's wait also covers that hand-off.
    if (self->workers_) self->workers_->Leave();
  }).detach();
}

bool Version_Update_Thread::Run() {
  std::string error;
  if (Perform(error)) {
    result_code_ = 1;
    return true;
  }
  result_code_ = -1;
  error_text_ = error;
  return false;
}

bool Version_Update_Thread::Perform(std::string& error) {
  std::string safe_url;
  if (!SafeUpdateUrl(url_, safe_url, error)) return false;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    error = "Clientul HTTP nu a putut fi creat";
    return false;
  }
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, safe_url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  // Without signals libcurl can run on worker threads; timeouts then do not rely on alarm signals.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  // A redirect could lead to plain HTTP elsewhere: the service answers itself.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // An HTTP status of 400 or more becomes a failure whose error text gives the status, such as
  // 404.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Less than 1 byte a second for 60 seconds ends the transfer as stalled.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStalledSeconds);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlCallbacks::OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  // Progress must be switched on for the transfer-info callback to run at all, and that callback
  // is where cancellation is polled.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CurlCallbacks::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);

  bool download = !target_file_.empty();
  // An answer announced too large is refused before its body comes.
  if (!download) curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  std::string form;
  if (download) {
    // "wb" truncates a file left from an earlier attempt.
    file_ = std::fopen(target_file_.c_str(), "wb");
    if (file_ == nullptr) {
      error = "Eroare creare " + target_file_.string() + ": " + std::strerror(errno);
      curl_easy_cleanup(curl);
      return false;
    }
    ReportProgress(0);
  } else if (!form_fields_.empty()) {
    for (const auto& field : form_fields_) {
      // A field without "=" is sent with an empty value: "a" becomes "a=".
      size_t equals = field.find('=');
      std::string name = field.substr(0, equals);
      std::string value = equals == std::string::npos ? "" : field.substr(equals + 1);
      char* name_escaped = curl_easy_escape(curl, name.c_str(), static_cast<int>(name.size()));
      char* value_escaped = curl_easy_escape(curl, value.c_str(), static_cast<int>(value.size()));
      if (!form.empty()) form += "&";
      form += std::string(name_escaped) + "=" + value_escaped;
      curl_free(name_escaped);
      curl_free(value_escaped);
    }
    // libcurl does not copy POSTFIELDS, so form must live until curl_easy_perform returns.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
  }

  CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (file_ != nullptr && std::fclose(file_) != 0) write_failed_ = true;
  file_ = nullptr;
  // A body refused by OnBody is already marked there; this catches a size announced too large
  // before the body.
  if (code == CURLE_FILESIZE_EXCEEDED) answer_too_large_ = true;
  if (code != CURLE_OK) {
    if (answer_too_large_) {
      error = "Raspunsul serviciului depaseste " + std::to_string(kMaxAnswerBytes) + " octeti";
    } else if (write_failed_) {
      error = "Eroare scriere " + target_file_.string();
    } else {
      // libcurl's error buffer is more specific than the generic text for the code, so it is
      // preferred when filled.
      error = error_buffer[0] != '\0' ? std::string(error_buffer) : curl_easy_strerror(code);
    }
    body_.clear();
    return false;
  }
  if (download) {
    ReportProgress(100);
    answer_text_ = "OK";
  } else {
    answer_text_ = std::move(body_);
  }
  return true;
}

size_t CurlCallbacks::OnBody(char* data, size_t size, size_t count, void* request) {
  auto* self = static_cast<Version_Update_Thread*>(request);
  size_t bytes = size * count;
  if (self->file_ == nullptr) {
    // With 60 KiB kept, an 8 KiB chunk would make 68 KiB, above 64 KiB, so the answer is refused
    // rather than read on.
    if (self->body_.size() + bytes > Version_Update_Thread::kMaxAnswerBytes) {
      self->answer_too_large_ = true;
      return 0;  // libcurl ends the transfer
    }
    self->body_.append(data, bytes);
    return bytes;
  }
  if (std::fwrite(data, 1, bytes, self->file_) != bytes) {
    self->write_failed_ = true;
    return 0;  // libcurl ends the transfer
  }
  return bytes;
}

int CurlCallbacks::OnProgress(void* request, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* self = static_cast<Version_Update_Thread*>(request);
  if (self->cancel_ != nullptr && self->cancel_->load()) return 1;  // libcurl ends the transfer
  // An unknown total comes as 0 and is skipped; otherwise 1 MiB of 2 MiB reports 50.
  if (total > 0 && self->file_ != nullptr) self->ReportProgress(static_cast<int>(now * 100 / total));
  return 0;
}

void Version_Update_Thread::ReportProgress(int percent) {
  // last_percent_ starts at -1, so the first report, 0, always passes and each later value passes
  // once.
  if (percent == last_percent_ || !progress_) return;
  last_percent_ = percent;
  if (loop_ == nullptr) {
    progress_(percent);
  } else {
    // The handler is copied into the posted task, which runs on the main loop.
    loop_->PostToMain([progress = progress_, percent] { progress(percent); });
  }
}

}  // namespace tarvo
