// One SMTP transaction over libcurl: STARTTLS whenever the server offers it,
// implicit TLS on port 465, certificates always verified, login only when a
// user name is given. The outcome tells apart a session that never opened
// (the server unreachable, TLS or login refused) from a mail the open
// session refused, and a refusal for now (4xx, or the line lost in the
// middle) from one for good (5xx): the sender falls back to another port only
// for the first, retries the second, and gives up on the third.
//
// Thread contract: an SmtpClient belongs to the thread that made it. The
// cancel flag may be set from any thread; a transfer in progress then ends
// within about a second.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <string>

namespace tarvo {

struct SmtpAccount {
  std::string host;
  int port = 25;
  std::string user_name;  // no login when empty
  std::string password;
  std::string ca_file;  // PEM bundle instead of the system's authorities; empty: the system's
};

enum class SmtpOutcome {
  kSent,
  kNoSession,  // greeting, TLS or login never completed
  kRefused,    // the session refused the mail for now (4xx) or was lost while it went
  kRejected,   // the session refused the mail for good (5xx): a bad address, a mail too big
};

class SmtpClient {
 public:
  explicit SmtpClient(const std::atomic<bool>* cancel = nullptr);
  ~SmtpClient();
  SmtpClient(const SmtpClient&) = delete;
  SmtpClient& operator=(const SmtpClient&) = delete;

  // The handle a message's MIME parts are made for (curl_mime_init).
  CURL* handle() { return handle_; }

  // Sends what the handle holds (sender, recipients, headers and MIME
  // parts, set by the caller) to the account's server on `port`.
  SmtpOutcome Send(const SmtpAccount& account, int port, std::string& message);
  // Opens a session (greeting, TLS, login) and closes it without sending.
  bool Probe(const SmtpAccount& account, int port, std::string& message);

 private:
  void SetServer(const SmtpAccount& account, int port);
  std::string ErrorText(CURLcode code) const;

  static int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* client);

  CURL* handle_ = nullptr;
  const std::atomic<bool>* cancel_;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  // The server's last refusal ("550 5.7.1 ..."), which says more than
  // libcurl's own text. Only the server's lines are kept: ours carry the login.
  std::string last_refusal_;
  bool mail_started_ = false;  // this transfer got as far as MAIL FROM
};

// The server URL for a host and port: "smtps://" on 465, "smtp://" elsewhere.
std::string SmtpUrl(const std::string& host, int port);

}  // namespace tarvo
