/*
 * Reads a printed Z report back from the device as text, turns it into a mail folder in OutBox,
 * and writes the z_operation marker file. GenerateZReportForMail first checks for Z recipients and
 * for an already complete OutBox folder. It then creates the folder, writes the destinations,
 * reads the report over the port, and writes the body, the attachment and the subject. Deleting
 * the in-progress marker comes last, so a folder counts as complete only when every step has
 * succeeded. A failing step logs its error with a common prefix and leaves the folder for a later
 * attempt.
 */
#include "app/z_report_mail.h"

#include <cstdio>
#include <system_error>

#include "common/atomic_file.h"
#include "common/text.h"
#include "config/log.h"
#include "config/settings.h"
#include "mail/outbox.h"
#include "mail/recipients.h"
#include "operations/report_reader.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// Formats as DD.MM.YYYY; for example, 10 March 2024 gives "10.03.2024", and 16 bytes leave room
// for that.
std::string ShownDate(std::chrono::year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return text;
}

std::string MailSubjectStart() {
  Setting* setting = Settings::Find("EMailSubject");
  // A missing setting gives an empty start, so the subject then begins with a space.
  return setting == nullptr ? std::string() : setting->GetValue();
}

// A mail for this Z that is complete in OutBox must not be built again: the
// sender would send it a second time. One of the same name in SentBox says
// nothing: after a fiscal memory is replaced the Z numbers start again at 1,
// and the new Z's mail replaces the old one there once it is sent.
bool AlreadyQueued(const std::string& name) {
  // The folder lookup's error is dropped: an OutBox folder that cannot be found just counts as not
  // queued.
  std::string ignored;
  fs::path outbox;
  return GetMailOutBoxFolder(outbox, ignored) && IsMailFolderComplete(outbox / name);
}

ZMailOutcome Fail(const std::string& prefix, const std::string& reason, std::string& error) {
  error = prefix + reason;
  LogError(error);
  return ZMailOutcome::kFailed;
}

}  // namespace

bool GetZFromCashRegister(Tserial& port, const std::string& number, std::string& text, std::string& error) {
  ReportReadPrefixes prefixes;
  prefixes.prepare = "GetZFromCashRegister Ask Prepare Report :";
  prefixes.ask = "GetZFromCashRegister Ask Report :";
  std::string lines;
  auto add = [&lines](const std::string& line) { lines += line + "\r\n"; };
  // The number is sent twice with a backspace between, for the one Z asked; for "45" the command
  // is "95,45\b45".
  if (!ReadReportAsText(port, "95," + number + "\b" + number, prefixes, add, nullptr, error)) return false;
  // The text is replaced only on success, so a failed read leaves the caller's string as it was.
  text = std::move(lines);
  return true;
}

ZMailOutcome GenerateZReportForMail(Tserial& port, const std::string& number, std::chrono::year_month_day today,
                                    std::string& error) {
  if (!TheRecipients().AnyZActive()) return ZMailOutcome::kNoRecipients;
  const std::string trimmed = Trim(number);
  // The number is trimmed before naming, so " 45" and "45" map to the same folder.
  const std::string name = DocumentMailName(DocumentMailKind::kZReport, trimmed);
  if (AlreadyQueued(name)) return ZMailOutcome::kAlreadyQueued;
  const std::string prefix = "GenerateZReportForMail:";
  fs::path folder, attachments;
  std::string step_error;
  if (!CreateOutBoxFolderDocumentName(name, folder, attachments, step_error)) return Fail(prefix, step_error, error);
  if (!WriteZReportDestinations(folder, TheRecipients().Addresses(RecipientKind::kZReport), step_error)) {
    return Fail(prefix, step_error, error);
  }
  std::string text;
  if (!GetZFromCashRegister(port, trimmed, text, step_error)) return Fail(prefix, step_error, error);
  if (!WriteMailBody(folder, text, step_error) || !WriteMailTextFile(attachments / (name + ".txt"), text, step_error) ||
      !WriteMailSubject(folder, MailSubjectStart() + " Raport Z " + trimmed + " - " + ShownDate(today), step_error)) {
    // Unlike the other failure paths, this one adds a space after the prefix.
    return Fail(prefix + " ", step_error, error);
  }
  // Removing the in-progress marker last is what makes the folder complete; any earlier return
  // leaves the marker in place.
  if (!DeleteInProgressFile(folder, step_error)) return Fail(prefix, step_error, error);
  return ZMailOutcome::kQueued;
}

fs::path ZOperationFile(const fs::path& home) { return home / "z_operation"; }

bool WriteZOperationFile(const fs::path& home, const std::string& number, std::string& error) {
  // Writes the trimmed number plus CR LF with mode 0644; for example, " 45" becomes "45\r\n".
  return WriteFileAtomically(ZOperationFile(home), Trim(number) + "\r\n", 0644, error);
}

}  // namespace tarvo
