// The final export window, TFFinal_Export_Manual, shown after a manual export
// has made its folder, ZIP and declaration PDF: the operator mails the export
// folder to an address (chosen from the recipients or typed), looks at the
// folder's files and opens the declaration. Sending queues an ad-hoc mail and
// then watches, for at most 35 s, until the mail has left the outbox or the
// sender reports a failure for it; the status line says which, with moving
// dots while it waits: green only once the mail is in SentBox, red with the
// reason otherwise (the sender's text, or the error.txt of a mail it moved
// to ErrorBox). Nothing here draws: the console shows View().
//
// Thread contract: main thread only. Time comes in as arguments (Send and
// Tick), so the owner drives the 300 ms wait from a main-loop timer; the
// mail status is read and emptied through the host, which reaches the mail
// sender's published text on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/open_no_follow.h"

namespace tarvo {

struct ExportFileEntry {
  std::string name;
  std::uintmax_t size = 0;
};

struct FinalExportView {
  std::string folder;
  std::string name;
  std::vector<std::string> addresses;  // the box's list: every recipient
  std::string address;                 // the box's text
  std::string send_caption;
  bool send_enabled = false;
  bool sending = false;
  std::string status;
  std::string status_colour;  // "", "black", "red" or "green"
  bool pdf_present = false;
  std::vector<ExportFileEntry> files;  // listed once the operator opens the folder
  bool files_shown = false;
};

class TFFinal_Export_Manual {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kWaitLimit{35000};
  static constexpr std::chrono::milliseconds kDotInterval{300};
  static constexpr const char* kSendCaption = "Trimite declaratia prin Email";
  static constexpr const char* kInvalidCaption = "Introduceti o adresa de Email valida";
  static constexpr const char* kPdfName = "A4200_De_Semnat.p7b.pdf";

  struct Host {
    // The sender's status text when it is about the mail folder named (or
    // "ALL SENT"), else "".
    std::function<std::string(const std::string& mail)> mail_status;
    std::function<void()> clear_mail_status;
    std::function<void(const std::string& text)> message;
    // EMailSubject, the start of every subject the program sends.
    std::function<std::string()> subject_start;
  };

  TFFinal_Export_Manual(Host host, std::filesystem::path folder, std::string name, std::vector<std::string> addresses);

  // The address box; line breaks typed or pasted are dropped.
  void SetAddress(const std::string& text);
  // The send button: false (nothing done) while it is disabled.
  bool Send(Clock::time_point now);
  // The 300 ms step of the wait after a send; nothing when not sending.
  void Tick(Clock::time_point now);
  bool Sending() const { return sending_; }
  // "Deschide folderul exportului": the view lists the folder's files from now on.
  void ShowFiles() { files_shown_ = true; }

  const std::filesystem::path& Folder() const { return folder_; }
  // The mail folder of the last send, in OutBox until the sender takes it.
  const std::filesystem::path& QueuedMail() const { return queued_; }
  FinalExportView View() const;

 private:
  void Check();
  void EndWait();
  // True when the mail reached SentBox; otherwise `reason` says why not.
  bool ReachedSentBox(std::string& reason) const;

  Host host_;
  const std::filesystem::path folder_;
  const std::string name_;
  const std::vector<std::string> addresses_;
  std::string address_;
  std::string sending_to_;
  bool send_enabled_ = false;
  bool sending_ = false;
  bool files_shown_ = false;
  std::string status_;
  std::string status_colour_;
  std::filesystem::path queued_;
  Clock::time_point wait_start_{};
  int dots_ = 0;
};

// The export folder's files (not its sub-folders), sorted by name.
std::vector<ExportFileEntry> ListExportFiles(const std::filesystem::path& folder);

// Where the file `name` directly inside the export folder lies, for serving
// it: the folder the export folder was made in (the operator's choice) and,
// below it, the export folder's own name and the file's, so that the export
// folder or the file replaced by a link is refused when it is opened
// (common/open_no_follow.h). False for anything but a plain file name ("",
// ".", "..", a name with "/" or a NUL).
bool ExportFileInside(const std::filesystem::path& folder, const std::string& name, PathBeneath& file);

}  // namespace tarvo
