/*
 * Builds one SMTP mail on a libcurl handle from the files of a mail folder. The Add* functions
 * read the destination, subject and body files and the attachments folder and pass what they find
 * to MailMessage, which only collects header lines, recipients, body and attachment paths. Apply
 * then turns what was collected into libcurl lists and a MIME tree and sets them on the client's
 * handle, so it comes after SetSender and the other setters. The destructor detaches the lists and
 * the tree from the handle and frees them.
 */
#include "mail/mail_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "config/log.h"
#include "mail/mail_headers.h"
#include "mail/outbox.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// An address goes between "<" and ">" in RCPT TO and as it is into the To
// header: a bracket or a control character there would end it early and
// smuggle in a parameter of the command or more of the header.
bool FitsTheEnvelope(const std::string& address) {
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7f || c == '<' || c == '>') return false;
  }
  return true;
}

// The address as it may stand in a log line: control characters shown as "?".
std::string Printable(const std::string& text) {
  std::string shown = text;
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return shown;
}

std::string SenderMailbox(const std::string& address) {
  return std::string("\"") + kMailSenderName + "\" <" + address + ">";
}

bool Exists(const fs::path& path) {
  // With the error_code overload, a path that cannot be checked counts as absent instead of
  // throwing.
  std::error_code ec;
  return fs::exists(path, ec);
}

}  // namespace

// Only a reference is kept: the client must outlive the message, whose destructor still uses its
// handle.
MailMessage::MailMessage(SmtpClient& client) : client_(client) {}

MailMessage::~MailMessage() {
  // The handle must stop pointing at what is freed here.
  CURL* handle = client_.handle();
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, nullptr);
  curl_mime_free(mime_);
  curl_slist_free_all(headers_);
  curl_slist_free_all(recipient_list_);
}

void MailMessage::SetSender(const std::string& address, std::time_t when) {
  sender_ = address;
  header_lines_.push_back("From: " + SenderMailbox(address));
  header_lines_.push_back("Reply-To: " + SenderMailbox(address));
  header_lines_.push_back("Date: " + MailDate(when));
  header_lines_.push_back("Message-ID: " + MessageId(when, AddressDomain(address)));
}

void MailMessage::AddRecipient(const std::string& address) { recipients_.push_back(address); }

void MailMessage::SetSubject(const std::string& subject) {
  // Header lines go out in the order the setters were called, and Apply adds To last.
  header_lines_.push_back("Subject: " + EncodeHeaderText(subject));
}

void MailMessage::SetBody(const std::string& text) { body_ = text; }

bool MailMessage::AttachFile(const fs::path& file, std::string& error) {
  // Opened here only to learn now, not halfway through the transfer, that
  // the file cannot be read; libcurl opens it again when it sends it.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  ::close(fd);
  attachments_.push_back({file});
  return true;
}

void MailMessage::Apply() {
  CURL* handle = client_.handle();
  std::string to;
  for (const auto& address : recipients_) {
    to += (to.empty() ? "" : ", ") + address;
    recipient_list_ = curl_slist_append(recipient_list_, ("<" + address + ">").c_str());
  }
  header_lines_.push_back("To: " + to);
  for (const auto& line : header_lines_) headers_ = curl_slist_append(headers_, line.c_str());

  mime_ = curl_mime_init(handle);
  curl_mimepart* text = curl_mime_addpart(mime_);
  curl_mime_data(text, body_.data(), body_.size());
  curl_mime_type(text, "text/plain; charset=UTF-8");
  // The body is one text part; each attachment follows as a base64 part whose data libcurl reads
  // from the file when sending.
  curl_mime_encoder(text, "quoted-printable");
  for (const auto& attachment : attachments_) {
    std::string name = attachment.file.filename().string();
    curl_mimepart* part = curl_mime_addpart(mime_);
    curl_mime_filedata(part, attachment.file.c_str());
    // libcurl would put the raw name into the part's header; ours carries
    // it encoded, so letters outside ASCII arrive intact.
    curl_mime_filename(part, nullptr);
    curl_mime_type(part, AttachmentContentType(name).c_str());
    curl_mime_encoder(part, "base64");
    // With take_ownership set, the MIME tree frees part_headers, so it is not kept in headers_.
    curl_slist* part_headers = curl_slist_append(nullptr, ("Content-Disposition: " + AttachmentDisposition(name)).c_str());
    curl_mime_headers(part, part_headers, /*take_ownership=*/1);
  }

  curl_easy_setopt(handle, CURLOPT_MAIL_FROM, ("<" + sender_ + ">").c_str());
  curl_easy_setopt(handle, CURLOPT_MAIL_RCPT, recipient_list_);
  // For an SMTP upload with MIMEPOST, libcurl sends this list as the mail's header lines.
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, mime_);
}

bool AddDestinationsToMessage(const fs::path& mail_folder, MailMessage& message, std::string& error) {
  LogActivity("MailThread: Adding destinations");
  fs::path path = mail_folder / mail_file::kDestination;
  if (!Exists(path)) {
    error = std::string("AddDestinationsToMessage Missing ") + mail_file::kDestination;
    return false;
  }
  std::string text;
  if (!ReadMailTextFile(path, text, error)) {
    error = "AddDestinationsToMessage: " + error;
    return false;
  }
  // One address per line, trimmed, with blank lines skipped; the first address that does not fit
  // the envelope fails the whole read, though the ones added before it stay in the message.
  for (const auto& line : SplitLines(text)) {
    std::string address = Trim(line);
    if (address.empty()) continue;
    if (!FitsTheEnvelope(address)) {
      error = "AddDestinationsToMessage: adresa nu poate fi folosita: " + Printable(address);
      return false;
    }
    message.AddRecipient(address);
    LogActivity("MailThread: Added:" + address);
  }
  // A file holding only blank lines gets here with no recipient and is refused.
  if (message.HasRecipients()) return true;
  error = std::string("No destinations found in ") + mail_file::kDestination;
  return false;
}

bool AddSubjectToMessage(const fs::path& mail_folder, MailMessage& message, std::string& error) {
  LogActivity("MailThread: Adding Subject");
  fs::path path = mail_folder / mail_file::kSubject;
  if (!Exists(path)) {
    error = std::string("AddSubjectToMessage Missing:") + mail_file::kSubject;
    return false;
  }
  std::string text;
  if (!ReadMailTextFile(path, text, error)) {
    error = "AddSubjectToMessage: " + error;
    return false;
  }
  // Trimmed, so blanks and line breaks around the text are not encoded into the subject.
  message.SetSubject(Trim(text));
  return true;
}

bool AddBodyToMessage(const fs::path& mail_folder, MailMessage& message, std::string& error) {
  LogActivity("MailThread: Adding body");
  fs::path path = mail_folder / mail_file::kBody;
  if (!Exists(path)) {
    error = "AddBodyToMessage Missing:" + path.string();
    return false;
  }
  std::string text;
  if (!ReadMailTextFile(path, text, error)) {
    error = "AddBodyToMessage:" + error;
    return false;
  }
  std::string body;
  // Every line, the last included, ends with CRLF: lines "a" and "b" give "a\r\nb\r\n".
  for (const auto& line : SplitLines(text)) body += line + "\r\n";
  message.SetBody(body);
  return true;
}

bool AddAttachments(const fs::path& mail_folder, MailMessage& message, std::string& error) {
  LogActivity("MailThread: Adding Attachments");
  std::vector<fs::path> files;
  std::error_code ec;
  fs::path folder = mail_folder / mail_file::kAttachments;
  // A mail without an attachments folder is sent without attachments.
  if (!Exists(folder)) return true;
  // Only regular files are taken; the first iteration error stops the loop and is reported below.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  if (ec) {
    error = "AddAttachments: " + ec.message();
    return false;
  }
  // Sorted by path, so the attachments keep one order whatever order the directory lists them in.
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    // The first file that cannot be opened fails the whole mail.
    if (!message.AttachFile(file, error)) {
      error = "AddAttachments: " + file.filename().string() + ": " + error;
      return false;
    }
  }
  return true;
}

}  // namespace tarvo
