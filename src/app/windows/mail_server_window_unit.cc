/*
 * Puts the mail server settings window on the console. One window is made on first opening, kept,
 * and shown again after it is closed. The view turns its state into JSON with the password
 * replaced by a mask when one is set. Each action looks up the shown window first and fails with
 * an error text otherwise. Field edits arrive as a field name plus a text value, and the password
 * is checked as a secret console setting before it is stored.
 */
#include "app/windows/mail_server_window_unit.h"

#include "app/app.h"
#include "app/windows/settings_tabs.h"
#include "http/console_registry.h"

namespace tarvo {

namespace {

nlohmann::json ViewJson(const MailServerView& view) {
  return {{"own_server", view.own_server},
          {"server", view.server},
          {"port", view.port},
          {"user", view.user},
          {"password", view.password_set ? kSecretMask : ""},
          {"fields_visible", view.fields_visible},
          {"testing", view.testing}};
}

// One field of the window as the page typed it.
bool SetField(TF_Mail_Server_Settings& window, const std::string& field, const ConsoleArgs& args,
              std::string& error) {
  // Every field takes its text from "value"; own_server is on only for exactly "1", and any other
  // text turns it off.
  std::string value = args.Text("value");
  if (field == "own_server") {
    window.SetOwnServer(value == "1");
  } else if (field == "server") {
    window.SetServer(value);
  } else if (field == "port") {
    window.SetPort(value);
  } else if (field == "user") {
    window.SetUser(value);
  } else if (field == "password") {
    std::string stored;
    // kKeep leaves the stored password untouched when the page returns the mask, kRefused fails
    // the action, and kStore passes on the checked value.
    switch (CheckConsoleValue(ConsoleSetting{"SMTP_PASSWORD", ConsoleField::kSecret}, value, stored)) {
      case ConsoleValue::kKeep:
        break;  // the page sent back the mask it was shown
      case ConsoleValue::kRefused:
        error = "Valoare incorecta pentru Parola";
        return false;
      case ConsoleValue::kStore:
        window.SetPassword(stored);
        break;
    }
  } else {
    // An unknown field name is refused and named in the error.
    error = "Camp necunoscut: " + field;
    return false;
  }
  return true;
}

}  // namespace

MailServerWindowUnit::MailServerWindowUnit(App& app) : app_(app) {}

MailServerWindowUnit::~MailServerWindowUnit() = default;

void MailServerWindowUnit::Open() {
  // The first opening makes the window with the loop, the message boxes and the test-mail sender.
  if (!window_) {
    window_ = std::make_unique<TF_Mail_Server_Settings>(app_.loop(), app_.MessageBoxes(), SendTestMail);
  } else if (!window_->Closed()) {
    return;  // already shown: what is typed stays
  }
  // Show is reached for a new window or for one that has been closed since.
  window_->Show();
}

TF_Mail_Server_Settings* MailServerWindowUnit::Window() {
  // A made but closed window counts as absent, so views and actions treat it as not open.
  return window_ && !window_->Closed() ? window_.get() : nullptr;
}

void MailServerWindowUnit::Register(ConsoleRegistry& registry) {
  registry.AddView("mail_server", [this](uint64_t) -> nlohmann::json {
    TF_Mail_Server_Settings* window = Window();
    return window ? ViewJson(window->View()) : nlohmann::json();
  });
  registry.AddCommand("mail_server_open", [this] { Open(); });
  auto on_window = [this, &registry](const char* name,
                                     std::function<bool(TF_Mail_Server_Settings&, const ConsoleArgs&, std::string&)> fn) {
    registry.AddAction(name, [this, fn](const ConsoleArgs& args, std::string& error) {
      TF_Mail_Server_Settings* window = Window();
      if (window == nullptr) {
        error = "Fereastra serverului de mail nu este deschisa";
        return false;
      }
      return fn(*window, args, error);
    });
  };
  on_window("mail_server_set", [](TF_Mail_Server_Settings& window, const ConsoleArgs& args, std::string& error) {
    return SetField(window, args.String("field"), args, error);
  });
  on_window("mail_server_save", [this](TF_Mail_Server_Settings& window, const ConsoleArgs&, std::string& error) {
    if (window.Save(error)) return true;
    // A failed save is also shown in a message box, besides being returned to the page.
    app_.ShowMessage(error);
    return false;
  });
  on_window("mail_server_cancel", [](TF_Mail_Server_Settings& window, const ConsoleArgs&, std::string&) {
    window.Cancel();
    return true;
  });
  on_window("mail_server_test", [](TF_Mail_Server_Settings& window, const ConsoleArgs&, std::string&) {
    window.Test();
    return true;
  });
}

}  // namespace tarvo
