/*
 * Runs the mail sender's loop. Execute calls RunPass, then sleeps on wake_ for pass_interval_
 * unless Terminate sets terminated_ and wakes it. A pass takes the first complete, unpaused mail
 * folder of the outbox in name order, builds the message from its files and sends it through
 * SmtpClient, falling back from port 25 to 26. The MailResult decides where the folder goes:
 * SentBox after a "sent" marker, OutBox again with a longer MailRetries pause, or ErrorBox with
 * error.txt and a given_up_ call. failures_ and retries_ are keyed by folder name.
 */
#include "mail/send_mail_thread.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <system_error>
#include <vector>

#include "config/log.h"
#include "mail/mail_account.h"
#include "mail/mail_message.h"
#include "mail/outbox.h"
#include "mail/smtp_client.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// Port 25 is often blocked by the shop's provider; 26 is the usual stand-in.
constexpr int kPlainSmtpPort = 25;
constexpr int kAlternativeSmtpPort = 26;

// Only port 25 gets a second try: 25 gives {25, 26}, while 587 gives just {587}.
std::vector<int> PortsToTry(int configured) {
  if (configured == kPlainSmtpPort) return {kPlainSmtpPort, kAlternativeSmtpPort};
  return {configured};
}

// With the error_code overload, a path whose existence cannot be checked counts as absent instead
// of throwing.
bool Exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The sender is stamped with the current time. The && chain stops at the first step that fails, so
// `error` holds only that step's reason and the later parts are never added.
bool BuildMessage(const fs::path& folder, const std::string& sender, MailMessage& message, std::string& error) {
  message.SetSender(sender, std::time(nullptr));
  return AddDestinationsToMessage(folder, message, error) && AddSubjectToMessage(folder, message, error) &&
         AddBodyToMessage(folder, message, error) && AddAttachments(folder, message, error);
}

}  // namespace

namespace {

// The same failure often comes back with other figures in it (the client
// library says how many milliseconds the refused connection took): those do
// not make it a new failure.
std::string WithoutFigures(const std::string& text) {
  // Each run of digits becomes a single '#': "refused after 1017 ms" and "refused after 3 ms" both
  // give "refused after # ms", and "Send:451" gives "Send:#".
  std::string shape;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    if (!digit) {
      shape += c;
    } else if (shape.empty() || shape.back() != '#') {
      shape += '#';
    }
  }
  return shape;
}

}  // namespace

void RepeatedFailureLog::Failure(const std::string& mail, const std::string& text) {
  // Only the shape is compared and stored; the log gets the full text, figures included.
  std::string shape = WithoutFigures(text);
  auto found = last_.find(mail);
  if (found != last_.end() && found->second == shape) return;
  last_[mail] = shape;
  LogError(text);
}

Send_mail_thread::Send_mail_thread(Publish publish, GivenUp given_up, std::chrono::milliseconds pass_interval)
    : publish_(std::move(publish)), given_up_(std::move(given_up)), pass_interval_(pass_interval) {
  LogActivity("MailThread: Constructor End");
}

Send_mail_thread::~Send_mail_thread() { Terminate(); }

bool Send_mail_thread::Start(std::string& error) {
  // When the thread is already running, a second Start makes no new thread and still reports
  // success.
  if (thread_.joinable()) return true;
  try {
    // std::thread throws std::system_error when the system cannot make a thread; its text becomes
    // the error.
    thread_ = std::thread([this] { Execute(); });
  } catch (const std::system_error& failure) {
    error = failure.what();
    return false;
  }
  return true;
}

void Send_mail_thread::Terminate() {
  {
    // terminated_ is set under wait_mutex_ so the loop cannot test its predicate, miss this
    // notify, and then sleep a full interval.
    std::lock_guard lock(wait_mutex_);
    terminated_ = true;
  }
  wake_.notify_all();
  // Also reached from the destructor; with no thread running, only the flag is set.
  if (thread_.joinable()) thread_.join();
}

void Send_mail_thread::Execute() {
  LogActivity("MailThread: Execute");
  while (!terminated_) {
    // The first pass runs at once; the wait ends early only when terminated_ is set.
    RunPass();
    std::unique_lock lock(wait_mutex_);
    wake_.wait_for(lock, pass_interval_, [this] { return terminated_.load(); });
  }
  LogActivity("MailThread: Terminated");
}

void Send_mail_thread::RunPass() {
  fs::path folder;
  switch (GetCurrentFolderToSend(folder)) {
    case Found::kNone:
      // An empty outbox and an outbox folder that could not be found both end here and publish
      // "ALL SENT".
      publish_(kMailStatusAllSent, "");
      LogActivity("MailThread: Nothing To Send");
      return;
    case Found::kAllPausing:
      return;  // the mails left wait for their next try; the last status stands
    case Found::kMail:
      break;
  }
  const std::string name = folder.filename().string();
  std::string error;
  MailResult result = SendCurrentFolder(folder, error);
  if (result == MailResult::kSent) {
    failures_.Success(name);
    retries_.Forget(name);
    MoveToSent(folder);
    return;
  }
  // SmtpClient watches terminated_, so a Terminate during a transfer ends it with a failure that
  // is neither logged nor published, and no pause is added.
  if (terminated_) return;  // the transfer was abandoned for the exit, not refused
  failures_.Failure(name, error);
  publish_(kMailStatusErrorPrefix + error, name);
  // Both kRetry and kFaulty are logged and published; only kRetry keeps the folder and lengthens
  // its pause.
  if (result == MailResult::kRetry) {
    retries_.Failed(name, MailRetries::Clock::now());
    return;
  }
  // The folder leaves the outbox, so its pause and its last logged failure are dropped before the
  // move.
  retries_.Forget(name);
  failures_.Success(name);
  MoveToError(folder, error);
  if (given_up_) given_up_(name, error);
}

Send_mail_thread::Found Send_mail_thread::GetCurrentFolderToSend(fs::path& folder) {
  fs::path outbox;
  std::string error;
  if (!GetMailOutBoxFolder(outbox, error)) {
    failures_.Failure("", "MailThread: GetCurrentFoderToSend " + error);
    return Found::kNone;
  }
  std::vector<fs::path> candidates;
  std::error_code ec;
  // A listing error ends the loop quietly, keeping whatever was collected so far.
  for (fs::directory_iterator it(outbox, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory()) candidates.push_back(it->path());
  }
  // Sorting by path gives name order, so mails go out in the order their names sort.
  std::sort(candidates.begin(), candidates.end());
  std::set<std::string> queued;
  for (const auto& candidate : candidates) queued.insert(candidate.filename().string());
  // Retry state for folders no longer queued is dropped, so a later mail with the same name starts
  // at the first pause.
  retries_.KeepOnly(queued);
  const auto now = MailRetries::Clock::now();
  bool pausing = false;
  for (const auto& candidate : candidates) {
    if (!IsMailFolderComplete(candidate)) continue;
    if (Exists(candidate / mail_file::kSent)) {
      // Sent on an earlier pass whose move failed: never a second time.
      MoveToSent(candidate);
      continue;
    }
    if (retries_.Pausing(candidate.filename().string(), now)) {
      pausing = true;
      continue;
    }
    folder = candidate;
    return Found::kMail;
  }
  // kAllPausing means ready mails exist but every one is pausing, so RunPass leaves the last
  // status as it stands.
  return pausing ? Found::kAllPausing : Found::kNone;
}

MailResult Send_mail_thread::SendCurrentFolder(const fs::path& folder, std::string& error) {
  const std::string name = folder.filename().string();
  LogActivity("MailThread: SendCurrentFolder " + name);
  // A missing required file makes the folder faulty without contacting the server.
  for (const char* required : {mail_file::kDestination, mail_file::kBody, mail_file::kSubject}) {
    if (!Exists(folder / required)) {
      error = std::string("Missing ") + required;
      return MailResult::kFaulty;
    }
  }
  MailAccount account;
  // An account that cannot be read is not the folder's fault, so the mail stays queued and pauses.
  if (!ReadMailAccount(account, error)) return MailResult::kRetry;

  SmtpClient client(&terminated_);
  MailMessage message(client);
  std::string build_error;
  const std::vector<int> ports = PortsToTry(account.server.port);
  std::string message_text;
  if (!BuildMessage(folder, account.sender, message, build_error)) {
    // A faulty folder goes to ErrorBox only once the server is reachable,
    // the same moment a sound one would have left.
    for (int port : ports) {
      if (terminated_) break;
      // message_text keeps the client's text from the last probe, so when no port answers, the
      // connect error carries the last failure.
      if (client.Probe(account.server, port, message_text)) {
        error = build_error;
        return MailResult::kFaulty;
      }
    }
    error = "SendCurrentFolder SMTP Connect:" + message_text;
    return MailResult::kRetry;
  }
  message.Apply();
  LogActivity("MailThread: Sending");
  for (int port : ports) {
    if (terminated_) break;
    const SmtpOutcome outcome = client.Send(account.server, port, message_text);
    // kNoSession moves on to the next port; kRefused stays queued and kRejected goes to ErrorBox.
    // Example: with port 25 configured, no session on 25 and kSent on 26 gives kSent.
    switch (outcome) {
      case SmtpOutcome::kSent:
        LogActivity("MailThread: Send with success:" + name);
        return MailResult::kSent;
      case SmtpOutcome::kRefused:
      case SmtpOutcome::kRejected:
        LogActivity("MailThread: Send with error:" + name);
        error = "SendCurrentFolder SMTP Send:" + message_text;
        // Sent again it would be refused again, and hold up nothing but itself.
        return outcome == SmtpOutcome::kRejected ? MailResult::kFaulty : MailResult::kRetry;
      case SmtpOutcome::kNoSession:
        break;
    }
  }
  // Reached when no port gave a session, or when the loop broke for Terminate.
  error = "SendCurrentFolder SMTP Connect:" + message_text;
  return MailResult::kRetry;
}

void Send_mail_thread::MoveToSent(const fs::path& folder) {
  const std::string name = folder.filename().string();
  std::string error;
  // The marker goes in first: if the move fails, the next pass moves the
  // folder without sending it again.
  if (!Exists(folder / mail_file::kSent) && !WriteMailTextFile(folder / mail_file::kSent, "", error)) {
    failures_.Failure(name, "MailThread:MoveToSent: " + error);
  }
  fs::path sentbox;
  // These failures are logged under the mail's name but not published. If the marker was written,
  // the next pass's search moves the folder without sending it again.
  if (!GetMailSentBoxFolder(sentbox, error)) {
    failures_.Failure(name, "MailThread:MoveToSent:GetSentBoxFolder: " + error);
    return;
  }
  if (!MoveMailFolder(folder, sentbox, error)) failures_.Failure(name, "MailThread:MoveToSent: " + error);
}

void Send_mail_thread::MoveToError(const fs::path& folder, const std::string& error_text) {
  const std::string name = folder.filename().string();
  std::string error;
  // A failed error.txt write is logged, but the folder is still moved.
  if (!WriteMailTextFile(folder / mail_file::kError, error_text, error)) {
    failures_.Failure(name, "MailThread:MoveToError: " + error);
  }
  fs::path errorbox;
  if (!GetMailErrorBoxFolder(errorbox, error)) {
    failures_.Failure(name, "MailThread:MoveToError:GetErrorBoxFolder: " + error);
    return;
  }
  if (!MoveMailFolder(folder, errorbox, error)) failures_.Failure(name, "MailThread:MoveToError: " + error);
}

}  // namespace tarvo
