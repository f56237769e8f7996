/*
 * Exposes the recipient list tab to the console. The view carries the list's items and, while it
 * is open, the address dialog's view. Add, modify and delete go straight to the tab. The dialog
 * actions change its address and two flags, then confirm or cancel it.
 */
#include "app/windows/mail_tab_unit.h"

#include "http/console_registry.h"

namespace tarvo {

// Lets the dialog view convert to JSON field by field for the mail view.
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(AskStringView, title, label, address, z_active, export_anaf, message,
                                   confirm_caption, confirm_enabled)

MailTabUnit::MailTabUnit() : tab_(TheRecipients()) {}

void MailTabUnit::Register(ConsoleRegistry& registry) {
  registry.AddView("mail", [this](uint64_t) -> nlohmann::json {
    TF_Ask_String* dialog = tab_.Dialog();
    // A closed dialog appears as JSON null under "dialog", next to the items.
    return {{"items", tab_.Items()}, {"dialog", dialog ? nlohmann::json(dialog->View()) : nlohmann::json()}};
  });
  registry.AddCommand("mail_add", [this] { tab_.Add(); });
  // The page names the selected entry by its line; a line that names no
  // entry any more is only logged, as the desktop tab did.
  registry.AddAction("mail_modify", [this](const ConsoleArgs& args, std::string&) {
    return tab_.Modify(args.String("item"));
  });
  registry.AddAction("mail_delete", [this](const ConsoleArgs& args, std::string&) {
    return tab_.Delete(args.String("item"));
  });
  registry.AddAction("mail_dialog_set", [this](const ConsoleArgs& args, std::string& error) {
    TF_Ask_String* dialog = tab_.Dialog();
    if (dialog == nullptr) {
      error = "Fereastra adresei de e-mail nu este deschisa";
      return false;
    }
    // Only the fields present are changed; each flag is on only for the text "1".
    if (args.Has("address")) dialog->SetAddress(args.String("address"));
    if (args.Has("z_active")) dialog->SetZActive(args.Text("z_active") == "1");
    if (args.Has("export_anaf")) dialog->SetExportAnaf(args.Text("export_anaf") == "1");
    return true;
  });
  // The result comes from the tab alone; no error text is set when it fails.
  registry.AddAction("mail_dialog_confirm", [this](const ConsoleArgs&, std::string&) { return tab_.ConfirmDialog(); });
  registry.AddCommand("mail_dialog_cancel", [this] { tab_.CancelDialog(); });
}

}  // namespace tarvo
