#include "mail/address_dialog.h"

#include <utility>

#include "common/text.h"
#include "mail/email_address.h"

namespace tarvo {

TF_Ask_String::TF_Ask_String(const RecipientStore& store, DestinationEmailAddress entry, std::string title)
    : store_(store),
      entry_(std::move(entry)),
      original_address_(entry_.address),
      title_(std::move(title)),
      add_mode_(entry_.address.empty()),
      address_(entry_.address),
      z_active_(entry_.z_active),
      export_anaf_(entry_.export_anaf) {
  Check();
}

void TF_Ask_String::SetAddress(const std::string& text) {
  address_ = ReplaceAll(ReplaceAll(text, "\r", ""), "\n", "");
  Check();
}

void TF_Ask_String::SetZActive(bool on) {
  z_active_ = on;
  Check();
}

void TF_Ask_String::SetExportAnaf(bool on) {
  export_anaf_ = on;
  Check();
}

void TF_Ask_String::Check() {
  message_.clear();
  confirm_enabled_ = false;
  if (Trim(address_).empty()) return;
  if (!IsValidEmailAddress(address_)) {
    message_ = kInvalid;
  } else if (add_mode_ && store_.Find(address_)) {
    message_ = kDuplicate;
  } else if (!add_mode_ && address_ != original_address_ && store_.Find(address_)) {
    // The own address retyped in another case counts as taken as well: the
    // operator deletes and adds it again, as with the desktop dialog.
    message_ = kDuplicate;
  } else if (!z_active_ && !export_anaf_) {
    message_ = kNoKind;
  } else {
    confirm_enabled_ = true;
  }
}

bool TF_Ask_String::Confirm() {
  // The list may have changed since the last check (another console page).
  Check();
  if (!confirm_enabled_) return false;
  entry_.address = address_;
  entry_.z_active = z_active_;
  entry_.export_anaf = export_anaf_;
  return true;
}

AskStringView TF_Ask_String::View() const {
  AskStringView view;
  view.title = title_;
  view.label = "E-mail";
  view.address = address_;
  view.z_active = z_active_;
  view.export_anaf = export_anaf_;
  view.message = message_;
  view.confirm_caption = add_mode_ ? "Adauga" : "Modifica";
  view.confirm_enabled = confirm_enabled_;
  return view;
}

}  // namespace tarvo
