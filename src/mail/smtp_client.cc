#include "mail/smtp_client.h"

#include <mutex>

#include "common/text.h"

namespace tarvo {

namespace {

constexpr long kConnectTimeoutSeconds = 20;
constexpr long kServerResponseSeconds = 60;
// A transfer that moves less than one byte a second for this long is dead.
constexpr long kStalledSeconds = 60;
constexpr int kImplicitTlsPort = 465;

void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int CancelCheck(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* flag = static_cast<const std::atomic<bool>*>(cancel);
  return flag != nullptr && flag->load() ? 1 : 0;
}

}  // namespace

std::string SmtpUrl(const std::string& host, int port) {
  std::string name = Trim(host);
  // An IPv6 literal needs brackets to keep its colons apart from the port's.
  if (name.find(':') != std::string::npos && !StartsWith(name, "[")) name = "[" + name + "]";
  return std::string(port == kImplicitTlsPort ? "smtps://" : "smtp://") + name + ":" + std::to_string(port);
}

SmtpClient::SmtpClient(const std::atomic<bool>* cancel) : cancel_(cancel) {
  InitialiseCurlOnce();
  handle_ = curl_easy_init();
}

SmtpClient::~SmtpClient() {
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
}

void SmtpClient::SetServer(const SmtpAccount& account, int port) {
  curl_easy_setopt(handle_, CURLOPT_URL, SmtpUrl(account.host, port).c_str());
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
  // Each mail opens its own session: nothing from a refused one is reused.
  curl_easy_setopt(handle_, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(handle_, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle_, CURLOPT_SERVER_RESPONSE_TIMEOUT, kServerResponseSeconds);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, kStalledSeconds);
  // TLS whenever the server offers it; a server that offers none is still
  // spoken to in the clear, as mail servers of small shops often are.
  curl_easy_setopt(handle_, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!account.ca_file.empty()) curl_easy_setopt(handle_, CURLOPT_CAINFO, account.ca_file.c_str());
  if (!account.user_name.empty()) {
    curl_easy_setopt(handle_, CURLOPT_USERNAME, account.user_name.c_str());
    curl_easy_setopt(handle_, CURLOPT_PASSWORD, account.password.c_str());
  }
  curl_easy_setopt(handle_, CURLOPT_DEBUGFUNCTION, OnDebug);
  curl_easy_setopt(handle_, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(handle_, CURLOPT_VERBOSE, 1L);
  last_refusal_.clear();
  mail_started_ = false;
  curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, CancelCheck);
  curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, cancel_);
  error_buffer_[0] = '\0';
}

int SmtpClient::OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* client) {
  auto* self = static_cast<SmtpClient*>(client);
  const std::string_view line(data, size);
  // MAIL FROM goes out once greeting, TLS and login are done: from then on
  // a failure is the session's answer to this mail.
  if (type == CURLINFO_HEADER_OUT && StartsWith(ToUpperAscii(line.substr(0, 10)), "MAIL FROM:")) {
    self->mail_started_ = true;
  }
  if (type != CURLINFO_HEADER_IN || size == 0 || (data[0] != '4' && data[0] != '5')) return 0;
  self->last_refusal_ = Trim(line);
  return 0;
}

std::string SmtpClient::ErrorText(CURLcode code) const {
  std::string text = error_buffer_[0] != '\0' ? std::string(error_buffer_) : std::string(curl_easy_strerror(code));
  if (!last_refusal_.empty()) text += " (" + last_refusal_ + ")";
  return text;
}

SmtpOutcome SmtpClient::Send(const SmtpAccount& account, int port, std::string& message) {
  SetServer(account, port);
  curl_easy_setopt(handle_, CURLOPT_CONNECT_ONLY, 0L);
  CURLcode code = curl_easy_perform(handle_);
  if (code == CURLE_OK) return SmtpOutcome::kSent;
  message = ErrorText(code);
  if (!mail_started_) return SmtpOutcome::kNoSession;
  // The last reply the server gave: a line lost during the mail leaves the
  // one before it (354 after DATA), which is no refusal.
  long reply = 0;
  curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &reply);
  return reply >= 500 && reply < 600 ? SmtpOutcome::kRejected : SmtpOutcome::kRefused;
}

bool SmtpClient::Probe(const SmtpAccount& account, int port, std::string& message) {
  SetServer(account, port);
  curl_easy_setopt(handle_, CURLOPT_CONNECT_ONLY, 1L);
  CURLcode code = curl_easy_perform(handle_);
  curl_easy_setopt(handle_, CURLOPT_CONNECT_ONLY, 0L);
  if (code == CURLE_OK) return true;
  message = ErrorText(code);
  return false;
}

}  // namespace tarvo
