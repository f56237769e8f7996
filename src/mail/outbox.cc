/*
 * Keeps an on-disk mail queue under the program's home folder. The getters create Mail and its
 * four box folders. A producer makes a mail folder in OutBox with an in_work marker, writes
 * destination, subject and body through atomic CR LF text writes, copies attachments with their
 * modes narrowed, and removes the marker last. The sender side uses IsMailFolderComplete to pick
 * folders, MoveMailFolder to file them into SentBox or ErrorBox, and ReadMailTextFile to read
 * texts back as UTF-8. Every function reports failure through its bool result and an error string.
 */
#include "mail/outbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/atomic_file.h"
#include "common/file_text.h"
#include "common/home.h"
#include "common/text.h"
#include "config/log.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// A mail holds reports, exports and addresses: for the program's user (and
// its group), nobody else.
constexpr mode_t kMailFileMode = 0640;
constexpr mode_t kMailFolderMode = 0750;

// Succeeds when mkdir creates the folder or when the name already exists as a directory. An
// existing regular file of that name fails, because errno is EEXIST but S_ISDIR is false; the
// getter tests rely on this. An existing folder keeps its mode, and only a new one gets
// kMailFolderMode, minus the umask.
bool MakeFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), kMailFolderMode) == 0) return true;
  struct stat st;
  return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes sure the Mail root exists before building root/name. A root failure keeps
// GetGeneralMailFolder's error and its log line. A subfolder failure sets failure_prefix plus the
// full path and is not logged.
bool GetMailSubFolder(const char* name, const char* failure_prefix, fs::path& folder, std::string& error) {
  fs::path root;
  if (!GetGeneralMailFolder(root, error)) return false;
  folder = root / name;
  if (MakeFolder(folder)) return true;
  error = failure_prefix + folder.string();
  return false;
}

// Any successful stat counts, whatever the entry's type.
bool FileExists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Every line end becomes CR LF, whatever the caller's text used.
std::string WithCrLf(std::string_view text) {
  std::string out;
  // Reserves room for one added CR per 16 characters; a text with more line ends just reallocates.
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      // Example: "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n". A lone CR, a lone LF and a CR LF pair
      // each give one CR LF; for a pair, the LF is skipped here.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += c;
    }
  }
  return out;
}


bool WriteDestinations(const fs::path& mail_folder, const std::vector<std::string>& addresses,
                       const char* none_error, std::string& error) {
  std::string text;
  for (const auto& address : addresses) text += address + "\r\n";
  text = Trim(text);
  if (text.empty()) {
    error = none_error;
    return false;
  }
  return WriteMailDestination(mail_folder, text, error);
}

// Copies keep their source's mode; in a mail they get the mail's: no more
// than the mail files and folders, never more than the source.
void KeepFromOthers(const fs::path& folder) {
  std::error_code ec;
  // Passing the error_code makes a folder that cannot be opened or walked end the loop instead of
  // throwing. Permission changes that fail are ignored.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    // symlink_status keeps links from being followed. Only real directories and regular files are
    // changed, and a link is left alone.
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec) continue;
    // The AND can only remove bits. A 0666 file becomes 0640, a 0600 file stays 0600, and a 0777
    // folder becomes 0750.
    const fs::perms cap = static_cast<fs::perms>(fs::is_directory(status) ? kMailFolderMode : kMailFileMode);
    if (fs::is_directory(status) || fs::is_regular_file(status)) {
      fs::permissions(it->path(), status.permissions() & cap, fs::perm_options::replace, status_ec);
    }
  }
}

}  // namespace

// Only this getter logs its failure; the subfolder getters reach it first, so a root failure is
// logged once.
bool GetGeneralMailFolder(fs::path& folder, std::string& error) {
  folder = ProgramHome() / "Mail";
  if (MakeFolder(folder)) return true;
  error = "Error Creating GeneralMailFolder:" + folder.string();
  LogError(error);
  return false;
}

bool GetMailOutBoxFolder(fs::path& folder, std::string& error) {
  return GetMailSubFolder("OutBox", "Error Creating MailOutBoxFoderPath:", folder, error);
}

bool GetMailSentBoxFolder(fs::path& folder, std::string& error) {
  return GetMailSubFolder("SentBox", "Error Creating MailSentBoxFoderPath:", folder, error);
}

bool GetMailErrorBoxFolder(fs::path& folder, std::string& error) {
  return GetMailSubFolder("ErrorBox", "Error Creating MailErrorBoxFoderPath:", folder, error);
}

bool GetMailTempXmlFolder(fs::path& folder, std::string& error) {
  return GetMailSubFolder("TEMP_XML", "Error Creating XML_Temp_Folder:", folder, error);
}

std::string DocumentMailName(DocumentMailKind kind, std::string_view number) {
  // Examples: "7" gives "000007" and " 123 " gives "000123", while "1234567" keeps all seven
  // digits. Any kind other than kZReport gets "XML_".
  std::string digits = Trim(number);
  if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
  return (kind == DocumentMailKind::kZReport ? "Z_" : "XML_") + digits;
}

std::string AdHocMailName(std::string_view prefix, std::time_t when) {
  // localtime_r fills the caller's tm, so concurrent callers do not share a static buffer.
  std::tm local{};
  ::localtime_r(&when, &local);
  char stamp[64];
  // tm_mon counts from 0 and tm_year from 1900. For 5 March 2024 10:15:42 this gives
  // "05_03_2024_10_15_42".
  std::snprintf(stamp, sizeof stamp, "%02d_%02d_%04d_%02d_%02d_%02d", local.tm_mday, local.tm_mon + 1,
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  return std::string(prefix) + "_at_" + stamp;
}

bool CreateOutBoxFolderDocumentName(const std::string& name, fs::path& mail_folder, fs::path& attachments,
                                    std::string& error) {
  fs::path outbox;
  if (!GetMailOutBoxFolder(outbox, error)) return false;
  const std::string failure = "CreateOutBoxFolderDocumentName: Error Creating :";
  mail_folder = outbox / name;
  // An existing folder is reused without a marker. A document folder that is already queued stays
  // complete, and its earlier files remain.
  if (!FileExists(mail_folder)) {
    if (!MakeFolder(mail_folder)) {
      error = failure + mail_folder.string();
      return false;
    }
    std::string marker_error;
    if (!CreateInProgressFile(mail_folder, marker_error)) {
      // The marker's own error text is dropped; the reported error names the marker path.
      error = failure + (mail_folder / mail_file::kInWork).string();
      return false;
    }
  }
  attachments = mail_folder / mail_file::kAttachments;
  // The Attachments folder is checked on both the new and the reused path.
  if (MakeFolder(attachments)) return true;
  error = failure + attachments.string();
  return false;
}

bool CreateEmailFolderForNewMail(const std::string& prefix, fs::path& mail_folder, std::string& error) {
  fs::path outbox;
  if (!GetMailOutBoxFolder(outbox, error)) return false;
  // mail_folder is assigned before mkdir, so the caller sees the clashing name even on failure.
  mail_folder = outbox / AdHocMailName(prefix, std::time(nullptr));
  // The name must be new: an existing folder belongs to another mail.
  if (::mkdir(mail_folder.c_str(), kMailFolderMode) != 0) {
    error = "Error Creating CreateEmailFolderForNewMail:" + mail_folder.string();
    LogError(error);
    return false;
  }
  if (!CreateInProgressFile(mail_folder, error)) return false;
  fs::path attachments = mail_folder / mail_file::kAttachments;
  if (MakeFolder(attachments)) return true;
  error = "CreateEmailFolderForNewMail: Error Creating :" + attachments.string();
  return false;
}

bool CreateInProgressFile(const fs::path& mail_folder, std::string& error) {
  fs::path marker = mail_folder / mail_file::kInWork;
  // O_TRUNC makes an existing marker a success rather than an error. A new marker gets 0640 less
  // the umask.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kMailFileMode);
  if (fd < 0) {
    error = "CreateInProgressFile: Error Creating :" + marker.string();
    return false;
  }
  ::close(fd);
  return true;
}

bool DeleteInProgressFile(const fs::path& mail_folder, std::string& error) {
  fs::path marker = mail_folder / mail_file::kInWork;
  // Fails when there is no marker, for example in a reused document folder.
  if (::unlink(marker.c_str()) == 0) return true;
  error = "DeleteInProgressFile: Error Deleting :" + marker.string();
  return false;
}

bool WriteMailTextFile(const fs::path& path, std::string_view text, std::string& error) {
  // Replaced in one rename, so the sender (or a crash) never meets half a
  // subject or half a recipient list.
  int failed_errno = 0;
  if (WriteFileAtomically(path, WithCrLf(text), kMailFileMode, failed_errno)) return true;
  // failed_errno comes from WriteFileAtomically. A missing parent folder gives "No such file or
  // directory".
  error = "Error Writing to " + path.string() + " : " + std::strerror(failed_errno);
  return false;
}

bool WriteMailSubject(const fs::path& mail_folder, std::string_view text, std::string& error) {
  return WriteMailTextFile(mail_folder / mail_file::kSubject, text, error);
}

bool WriteMailBody(const fs::path& mail_folder, std::string_view text, std::string& error) {
  return WriteMailTextFile(mail_folder / mail_file::kBody, text, error);
}

bool WriteMailDestination(const fs::path& mail_folder, std::string_view text, std::string& error) {
  return WriteMailTextFile(mail_folder / mail_file::kDestination, text, error);
}

bool WriteMonthlyExportDestinations(const fs::path& mail_folder, const std::vector<std::string>& addresses,
                                    std::string& error) {
  return WriteDestinations(mail_folder, addresses, "No destinations are available for XML Reporting", error);
}

bool WriteZReportDestinations(const fs::path& mail_folder, const std::vector<std::string>& addresses,
                              std::string& error) {
  return WriteDestinations(mail_folder, addresses, "No destinations are available for Email-Z Reporting", error);
}

bool QueueNewMail(const std::string& prefix, std::string_view destination, std::string_view subject,
                  std::string_view body, const fs::path& attachment_source, fs::path& mail_folder,
                  std::string& error) {
  // Folder and marker come first and the marker is removed last. Each early return leaves the
  // marker in place, so the sender never takes a half-written mail.
  if (!CreateEmailFolderForNewMail(prefix, mail_folder, error)) return false;
  if (!WriteMailDestination(mail_folder, destination, error)) return false;
  if (!WriteMailSubject(mail_folder, subject, error)) return false;
  if (!WriteMailBody(mail_folder, body, error)) return false;
  if (!attachment_source.empty()) {
    // A file that cannot be copied is left out; the mail goes with the rest.
    std::error_code ignored;
    // Recursive copy of a folder puts its contents, not the folder itself, into Attachments. Files
    // already there are overwritten.
    fs::copy(attachment_source, mail_folder / mail_file::kAttachments,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, ignored);
    // Runs after the copy, because the copy gives each file its source's mode.
    KeepFromOthers(mail_folder / mail_file::kAttachments);
  }
  return DeleteInProgressFile(mail_folder, error);
}

bool IsMailFolderComplete(const fs::path& mail_folder) {
  // A marker means a producer is still writing.
  if (FileExists(mail_folder / mail_file::kInWork)) return false;
  std::error_code ec;
  fs::directory_iterator entries(mail_folder, ec);
  // An empty folder is one a producer has only just created, and an unreadable folder counts as
  // incomplete too.
  return !ec && entries != fs::directory_iterator();
}

bool MoveMailFolder(const fs::path& mail_folder, const fs::path& box, std::string& error) {
  fs::path target = box / mail_folder.filename();
  std::error_code ec;
  // remove_all on a missing target is not an error. Any same-named folder in the box, with all its
  // contents, is deleted before the rename.
  fs::remove_all(target, ec);
  if (ec) {
    error = "Error Deleting " + target.string() + " : " + ec.message();
    return false;
  }
  if (::rename(mail_folder.c_str(), target.c_str()) != 0) {
    error = "Error Moving " + mail_folder.string() + " to " + target.string() + " : " + std::strerror(errno);
    return false;
  }
  // Its result is not checked; the move has already happened.
  SyncFolder(box);
  return true;
}

bool ReadMailTextFile(const fs::path& path, std::string& text, std::string& error) {
  std::string bytes;
  if (!ReadFileBytes(path, bytes, error)) return false;
  // TextBytesToUtf8 applies the byte-order-mark and Windows-1250 rules.
  text = TextBytesToUtf8(bytes);
  return true;
}

}  // namespace tarvo
