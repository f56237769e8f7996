// The mail store under the program's home folder: Mail/OutBox holds one
// folder per queued mail, SentBox and ErrorBox what left it, TEMP_XML the
// automatic export's work folder. Producers write mail folders here; the
// sender thread takes complete ones.
//
// Thread contract: every function may run on any thread. Producers and the
// sender share nothing but the file system, and the "in_work" marker is the
// whole synchronisation: a producer creates the folder and the marker before
// writing anything else and removes the marker last, and the sender ignores a
// folder that holds the marker or nothing at all. Two producers of the same
// document mail name must not run at once (the device lock already serialises
// the Z report and the monthly export that make them).
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo {

namespace mail_file {
inline constexpr const char* kInWork = "in_work";
inline constexpr const char* kDestination = "destination.txt";
inline constexpr const char* kSubject = "subject.txt";
inline constexpr const char* kBody = "body.txt";
inline constexpr const char* kAttachments = "Attachments";
inline constexpr const char* kSent = "sent";
inline constexpr const char* kError = "error.txt";
}  // namespace mail_file

// Each getter creates its folder (and Mail itself) when missing.
bool GetGeneralMailFolder(std::filesystem::path& folder, std::string& error);
bool GetMailOutBoxFolder(std::filesystem::path& folder, std::string& error);
bool GetMailSentBoxFolder(std::filesystem::path& folder, std::string& error);
bool GetMailErrorBoxFolder(std::filesystem::path& folder, std::string& error);
bool GetMailTempXmlFolder(std::filesystem::path& folder, std::string& error);

enum class DocumentMailKind { kZReport = 1, kMonthlyExport = 2 };

// "Z_000123" for Z 123, "XML_202402" for February 2024: the trimmed number
// padded with zeros to six characters, never cut.
std::string DocumentMailName(DocumentMailKind kind, std::string_view number);
// prefix + "_at_" + "DD_MM_yyyy_HH_MM_SS" of `when` in local time.
std::string AdHocMailName(std::string_view prefix, std::time_t when);

// The document mail's folder in OutBox: created with an "in_work" marker
// when new, reused as it is when it exists; its Attachments folder is
// created when missing.
bool CreateOutBoxFolderDocumentName(const std::string& name, std::filesystem::path& mail_folder,
                                    std::filesystem::path& attachments, std::string& error);
// A new ad-hoc mail folder named after `prefix` and the current time, with
// its "in_work" marker and Attachments folder.
bool CreateEmailFolderForNewMail(const std::string& prefix, std::filesystem::path& mail_folder, std::string& error);

bool CreateInProgressFile(const std::filesystem::path& mail_folder, std::string& error);
bool DeleteInProgressFile(const std::filesystem::path& mail_folder, std::string& error);

// The whole file replaced by `text` as UTF-8 with CR LF line ends.
bool WriteMailTextFile(const std::filesystem::path& path, std::string_view text, std::string& error);
bool WriteMailSubject(const std::filesystem::path& mail_folder, std::string_view text, std::string& error);
bool WriteMailBody(const std::filesystem::path& mail_folder, std::string_view text, std::string& error);
bool WriteMailDestination(const std::filesystem::path& mail_folder, std::string_view text, std::string& error);

// destination.txt from the recipients of the monthly export or of every Z
// report (RecipientStore::Addresses of that kind): nothing is written when
// no address is left after trimming.
bool WriteMonthlyExportDestinations(const std::filesystem::path& mail_folder,
                                    const std::vector<std::string>& addresses, std::string& error);
bool WriteZReportDestinations(const std::filesystem::path& mail_folder, const std::vector<std::string>& addresses,
                              std::string& error);

// A complete ad-hoc mail: folder, texts, a copy of everything inside
// `attachment_source` (an empty path attaches nothing), marker removed last.
// A failure leaves the folder with its marker, never sent.
bool QueueNewMail(const std::string& prefix, std::string_view destination, std::string_view subject,
                  std::string_view body, const std::filesystem::path& attachment_source,
                  std::filesystem::path& mail_folder, std::string& error);

// A folder the sender may take: no "in_work" marker and not empty.
bool IsMailFolderComplete(const std::filesystem::path& mail_folder);
// Replaces the folder of the same name inside `box` with `mail_folder`.
bool MoveMailFolder(const std::filesystem::path& mail_folder, const std::filesystem::path& box, std::string& error);

// Text of a mail file as UTF-8: a UTF-8 byte-order mark is dropped, and a file
// that is not valid UTF-8 (written by hand in the Romanian code page) is
// converted from Windows-1250.
bool ReadMailTextFile(const std::filesystem::path& path, std::string& text, std::string& error);

}  // namespace tarvo
