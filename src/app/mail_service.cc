#include "app/mail_service.h"

#include <nlohmann/json.hpp>

#include "common/main_loop.h"
#include "http/console_registry.h"
#include "mail/send_mail_thread.h"

namespace tarvo {

MailService::MailService(MainLoop& loop) : loop_(loop) {}

MailService::~MailService() { Stop(); }

void MailService::Start() {
  if (sender_) return;
  sender_ = std::make_unique<Send_mail_thread>([this, status = status_](const std::string& text) {
    loop_.PostToMain([status, text] { *status = text; });
  });
  sender_->Start();
}

void MailService::Stop() {
  if (!sender_) return;
  sender_->Terminate();
  sender_.reset();
}

void MailService::Register(ConsoleRegistry& registry) {
  registry.AddPanel("mail_status", [this](uint64_t) { return nlohmann::json{{"mail_status", Status()}}; });
}

}  // namespace tarvo
