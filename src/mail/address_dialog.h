// The address dialog, TF_Ask_String: one recipient's address and its two
// kinds of mail, checked on every change against the recipient list. The
// dialog adds when the entry it was given has no address, else it edits;
// nothing is stored here, the caller takes Entry() after a confirm.
// Nothing here draws: the console shows View().
//
// Thread contract: main thread only (the store it reads guards itself).
#pragma once

#include <string>

#include "mail/recipients.h"

namespace tarvo {

struct AskStringView {
  std::string title;
  std::string label;  // "E-mail"
  std::string address;
  bool z_active = false;
  bool export_anaf = false;
  std::string message;  // why the confirm button is disabled
  std::string confirm_caption;
  bool confirm_enabled = false;
};

class TF_Ask_String {
 public:
  static constexpr const char* kInvalid = "Adresa E-mail invalida";
  static constexpr const char* kDuplicate = "Adresa E-mail deja introdusa";
  static constexpr const char* kNoKind = "Trebuie aleasa cel putin un tip de mesaje";

  TF_Ask_String(const RecipientStore& store, DestinationEmailAddress entry, std::string title);

  bool AddMode() const { return add_mode_; }
  // The address box is one line: line breaks typed or pasted are dropped.
  void SetAddress(const std::string& text);
  void SetZActive(bool on);
  void SetExportAnaf(bool on);
  // False, with nothing changed, while the confirm button is disabled.
  bool Confirm();

  // The entry with the dialog's values once confirmed; the one given before.
  const DestinationEmailAddress& Entry() const { return entry_; }
  // The address the entry had when the dialog opened.
  const std::string& OriginalAddress() const { return original_address_; }
  AskStringView View() const;

 private:
  void Check();

  const RecipientStore& store_;
  DestinationEmailAddress entry_;
  const std::string original_address_;
  const std::string title_;
  const bool add_mode_;
  std::string address_;
  bool z_active_;
  bool export_anaf_;
  std::string message_;
  bool confirm_enabled_ = false;
};

}  // namespace tarvo
