/*
 * MailService owns at most one Send_mail_thread, made in Start and ended in Stop or the
 * destructor. The sender's callbacks never write to the service: publish posts a closure holding
 * the shared status pointer, and given_up posts one holding a copy of error_line. A closure still
 * queued after the service is destroyed therefore touches only that shared state or copied
 * function.
 */
#include "app/mail_service.h"

#include <nlohmann/json.hpp>

#include "common/main_loop.h"
#include "config/log.h"
#include "http/console_registry.h"
#include "mail/send_mail_thread.h"

namespace tarvo {

MailService::MailService(MainLoop& loop, Operator to_operator, Starter starter)
    : loop_(loop), operator_(std::move(to_operator)), starter_(std::move(starter)) {}

MailService::~MailService() { Stop(); }

void MailService::Start() {
  // Start is a no-op while a sender exists.
  if (sender_) return;
  LogActivity("Creating Mail Thread");
  auto publish = [this, status = status_](const std::string& text, const std::string& mail) {
    loop_.PostToMain([status, text, mail] { *status = {text, mail}; });
  };
  auto given_up = [this, line = operator_.error_line](const std::string& mail, const std::string& reason) {
    if (!line) return;
    loop_.PostToMain([line, mail, reason] {
      line("Mail", "Mailul " + mail + " nu a putut fi trimis si a fost mutat in ErrorBox: " + reason);
    });
  };
  sender_ = std::make_unique<Send_mail_thread>(publish, given_up);
  std::string error;
  // An injected starter replaces Send_mail_thread::Start. On failure the sender is discarded, so
  // Running stays false and a later Stop does nothing.
  if (!(starter_ ? starter_(*sender_, error) : sender_->Start(error))) {
    sender_.reset();
    LogError("Error starting EmailThread:" + error);
    return;
  }
  LogActivity("Mail Thread Created");
}

void MailService::Stop() {
  if (!sender_) return;
  sender_->Terminate();
  sender_.reset();
  // This is said only when a sender existed, so Stop after a failed Start stays silent.
  if (operator_.message) operator_.message("Mail thread finished");
}

std::string MailService::StatusOf(const std::string& mail) const {
  // An empty mail field marks a status that is not about one folder, such as "ALL SENT", and it is
  // returned to any caller. Otherwise only the matching folder gets it.
  if (status_->mail.empty() || status_->mail == mail) return status_->text;
  return "";
}

void MailService::Register(ConsoleRegistry& registry) {
  registry.AddPanel("mail_status", [this](uint64_t) { return nlohmann::json{{"mail_status", Status()}}; });
}

}  // namespace tarvo
