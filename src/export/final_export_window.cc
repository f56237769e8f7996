/*
 * Drives the final export window as a small state machine over the typed address, one queued mail
 * folder and a status line. SetAddress and Check gate the send button on IsValidEmailAddress. Send
 * queues the export folder as an ad-hoc mail and starts a wait. Each Tick then either moves the
 * dots on or hands over to EndWait, which asks ReachedSentBox for the outcome. View() copies the
 * state, and once ShowFiles was called it lists the folder again on every call.
 */
#include "export/final_export_window.h"

#include <algorithm>

#include "mail/email_address.h"
#include "mail/outbox.h"
#include "mail/send_mail_thread.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// Tick cycles through these with dots_ 0..3; the last entry is empty, so the line goes back to the
// bare text before the dots start again.
const char* const kDots[] = {" .", " ..", " ...", ""};

std::string WithoutLineBreaks(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

}  // namespace

TFFinal_Export_Manual::TFFinal_Export_Manual(Host host, fs::path folder, std::string name,
                                             std::vector<std::string> addresses)
    : host_(std::move(host)), folder_(std::move(folder)), name_(std::move(name)), addresses_(std::move(addresses)) {
  // With address_ still empty, Check leaves the button disabled from the start.
  Check();
}

void TFFinal_Export_Manual::SetAddress(const std::string& text) {
  address_ = WithoutLineBreaks(text);
  Check();
}

void TFFinal_Export_Manual::Check() { send_enabled_ = IsValidEmailAddress(address_); }

bool TFFinal_Export_Manual::Send(Clock::time_point now) {
  // The sending_ test also refuses a second click during a wait, so only one mail is watched at a
  // time.
  if (!send_enabled_ || sending_) return false;
  // Disabled before queueing; Check restores it on a queue failure, and EndWait restores it when
  // the wait ends.
  send_enabled_ = false;
  std::string error;
  const std::string subject = host_.subject_start() + " Export A4200 XML " + name_;
  const std::string body = "In atasament gasiti exportul XML casa de marcat " + name_;
  if (!QueueNewMail(name_, address_, subject, body, folder_, queued_, error)) {
    host_.message("Eroare la trimitere:" + error);
    Check();
    // True even on failure: the click was handled and the host has already shown the error.
    return true;
  }
  // Emptied before the wait, so an answer left from an earlier pass is not read as this mail's.
  host_.clear_mail_status();
  sending_ = true;
  sending_to_ = address_;
  wait_start_ = now;
  dots_ = 0;
  status_ = "Se trimite mail catre " + sending_to_;
  status_colour_ = "black";
  return true;
}

void TFFinal_Export_Manual::Tick(Clock::time_point now) {
  if (!sending_) return;
  std::error_code ec;
  const bool queued = fs::exists(queued_, ec);
  const std::string mail_status = host_.mail_status(queued_.filename().string());
  // "ALL SENT" from a pass that ran before this mail was complete says
  // nothing about it; only a failure, or the folder leaving, ends the wait.
  const bool answered = !mail_status.empty() && !(queued && mail_status == kMailStatusAllSent);
  // Example: a Tick at t0+35 s still waits (the check is <=), while one at t0+35.1 s goes to
  // EndWait even with the mail still queued.
  if (queued && !answered && now - wait_start_ <= kWaitLimit) {
    status_ = "Se trimite mail catre " + sending_to_ + kDots[dots_];
    dots_ = (dots_ + 1) % 4;
    return;
  }
  EndWait();
}

bool TFFinal_Export_Manual::ReachedSentBox(std::string& reason) const {
  const std::string name = queued_.filename().string();
  const std::string status = host_.mail_status(name);
  std::error_code ec;
  // Still in OutBox means the wait ended on the sender's status or on the limit; that status is
  // the reason, and it is empty after a silent timeout.
  if (fs::exists(queued_, ec)) {
    reason = status;
    return false;
  }
  fs::path box;
  std::string error;
  if (GetMailSentBoxFolder(box, error) && fs::is_directory(box / name, ec)) return true;
  if (GetMailErrorBoxFolder(box, error) && fs::is_directory(box / name, ec) &&
      ReadMailTextFile(box / name / mail_file::kError, reason, error) && !reason.empty()) {
    return false;
  }
  // Fallback when the folder is in neither box, or ErrorBox gave no readable, non-empty error.txt.
  reason = status.empty() || status == kMailStatusAllSent ? "mailul nu a ajuns in SentBox" : status;
  return false;
}

void TFFinal_Export_Manual::EndWait() {
  sending_ = false;
  std::string reason;
  if (!ReachedSentBox(reason)) {
    status_ = "Eroare: " + reason;
    status_colour_ = "red";
    Check();
    return;
  }
  status_ = "Email trims cu succes catre " + sending_to_;
  status_colour_ = "green";
  // Cleared only on success, so Check disables the button until a new address is typed; on failure
  // the address stays for a retry.
  address_.clear();
  Check();
}

FinalExportView TFFinal_Export_Manual::View() const {
  FinalExportView view;
  view.folder = folder_.string();
  view.name = name_;
  view.addresses = addresses_;
  view.address = address_;
  view.send_caption = send_enabled_ || sending_ ? kSendCaption : kInvalidCaption;
  view.send_enabled = send_enabled_ && !sending_;
  view.sending = sending_;
  view.status = status_;
  view.status_colour = status_colour_;
  std::error_code ec;
  view.pdf_present = fs::is_regular_file(folder_ / kPdfName, ec);
  view.files_shown = files_shown_;
  if (files_shown_) view.files = ListExportFiles(folder_);
  return view;
}

std::vector<ExportFileEntry> ListExportFiles(const fs::path& folder) {
  std::vector<ExportFileEntry> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    files.push_back({entry.path().filename().string(), entry.file_size(ec)});
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

bool ExportFileInside(const fs::path& folder, const std::string& name, PathBeneath& file) {
  const fs::path plain = folder.lexically_normal();
  // A folder given with a trailing separator normalises to an empty filename, so its parent is
  // used instead; ".../Exporturi/Export_X/" gives "Export_X".
  const std::string folder_name = (plain.has_filename() ? plain : plain.parent_path()).filename().string();
  if (!IsPlainName(name) || !IsPlainName(folder_name)) return false;
  // The root is the export folder's parent, and the names are the folder's own name then the
  // file's, so both are opened below the root.
  file = PathBeneath{(plain.has_filename() ? plain : plain.parent_path()).parent_path(), {folder_name, name}};
  return true;
}

}  // namespace tarvo
