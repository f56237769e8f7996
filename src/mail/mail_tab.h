// The "Rapoarte Email" tab: the recipient list shown one line per entry,
// added, changed and deleted through the address dialog, each change saved
// at once. The page names an entry by its line, as the list box did, so a
// line that no longer matches anyone (changed from another page) finds
// nothing and changes nothing. Nothing here draws: the console shows Items()
// and the dialog's view.
//
// Thread contract: main thread only. The store is shared with the threads
// that build mails; it guards itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mail/address_dialog.h"
#include "mail/recipients.h"

namespace tarvo {

class MailTab {
 public:
  static constexpr const char* kAddTitle = "Adaugare adresa E-mail";
  static constexpr const char* kEditTitle = "Modificare adresa E-mail";
  static constexpr const char* kNotFound = "EditEmailAddress : Address not found";

  explicit MailTab(RecipientStore& store) : store_(store) {}

  // The list box's lines, in list order.
  std::vector<std::string> Items() const;

  // "Adauga": the dialog on a new entry. Nothing while a dialog is open.
  void Add();
  // "Modifica" and a double click: the dialog on the entry of that line (the
  // first whose line it is, else the first with its address); its confirm
  // changes that entry, even one without an address. False when no entry has
  // its address (logged) or a dialog is open.
  bool Modify(const std::string& item_text);
  // "Sterge": the entry of that line goes at once. False when none has
  // its address (logged).
  bool Delete(const std::string& item_text);

  // The open dialog, or null.
  TF_Ask_String* Dialog() { return dialog_.get(); }
  // The dialog's confirm: the entry is appended or changed and the list
  // saved. False, the dialog staying open, while its button is disabled.
  bool ConfirmDialog();
  // "Anuleaza": closes the dialog, nothing changes.
  void CancelDialog() {
    dialog_.reset();
    edited_.reset();
  }

 private:
  void Save();

  RecipientStore& store_;
  std::unique_ptr<TF_Ask_String> dialog_;
  // The entry "Modifica" opened the dialog on; none for "Adauga".
  std::optional<DestinationEmailAddress> edited_;
};

}  // namespace tarvo
