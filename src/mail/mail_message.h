// An outgoing mail built on an SMTP client's handle: envelope, header fields
// and MIME parts (a UTF-8 text body and one part per attached file). Files
// are attached by name and read by libcurl while it sends, a piece at a
// time, so a large attachment never sits in memory.
//
// Thread contract: belongs to the thread of the SmtpClient it was made for,
// and must be destroyed before that client.
#pragma once

#include <curl/curl.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "mail/smtp_client.h"

namespace tarvo {

// The display name of every mail's sender.
inline constexpr const char* kMailSenderName = "Rapoarte Tarvo";

class MailMessage {
 public:
  explicit MailMessage(SmtpClient& client);
  ~MailMessage();
  MailMessage(const MailMessage&) = delete;
  MailMessage& operator=(const MailMessage&) = delete;

  // From and one Reply-To, both "Rapoarte Tarvo" <address>, the date and a
  // message id on the address's domain.
  void SetSender(const std::string& address, std::time_t when);
  void AddRecipient(const std::string& address);
  bool HasRecipients() const { return !recipients_.empty(); }
  void SetSubject(const std::string& subject);
  void SetBody(const std::string& text);
  // False with the system's message when the file cannot be opened.
  bool AttachFile(const std::filesystem::path& file, std::string& error);

  // Hands everything to the client's handle; call once, before sending.
  void Apply();

  // The header lines and the envelope's recipients as they go out (after Apply).
  const std::vector<std::string>& HeaderLines() const { return header_lines_; }
  const std::vector<std::string>& Recipients() const { return recipients_; }

 private:
  SmtpClient& client_;
  curl_mime* mime_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* recipient_list_ = nullptr;
  std::string sender_;
  std::vector<std::string> recipients_;
  std::vector<std::string> header_lines_;
  std::string body_;
  struct Attachment {
    std::filesystem::path file;
  };
  std::vector<Attachment> attachments_;
};

// The parts of a queued mail folder, each with the sender thread's error
// text on failure; the activity-log lines go out as each part is added. A
// destination line with a bracket or a control character is no address: the
// folder is refused rather than sent with it.
bool AddDestinationsToMessage(const std::filesystem::path& mail_folder, MailMessage& message, std::string& error);
bool AddSubjectToMessage(const std::filesystem::path& mail_folder, MailMessage& message, std::string& error);
bool AddBodyToMessage(const std::filesystem::path& mail_folder, MailMessage& message, std::string& error);
bool AddAttachments(const std::filesystem::path& mail_folder, MailMessage& message, std::string& error);

}  // namespace tarvo
