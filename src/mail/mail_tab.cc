#include "mail/mail_tab.h"

#include "config/log.h"

namespace tarvo {

std::vector<std::string> MailTab::Items() const {
  std::vector<std::string> items;
  for (const auto& entry : store_.Entries()) items.push_back(RecipientListText(entry));
  return items;
}

// A failed save is already in the error log; the list in memory keeps the
// change, as the tab showed it, and the next save writes it.
void MailTab::Save() {
  std::string error;
  store_.Save(error);
}

void MailTab::Add() {
  if (dialog_) return;
  edited_.reset();
  dialog_ = std::make_unique<TF_Ask_String>(store_, DestinationEmailAddress{}, kAddTitle);
}

bool MailTab::Modify(const std::string& item_text) {
  if (dialog_) return false;
  std::optional<DestinationEmailAddress> entry;
  for (const auto& candidate : store_.Entries()) {
    if (RecipientListText(candidate) == item_text) {
      entry = candidate;
      break;
    }
  }
  if (!entry) entry = store_.Find(AddressOfListText(item_text));
  if (!entry) {
    LogError(kNotFound);
    return false;
  }
  edited_ = entry;
  dialog_ = std::make_unique<TF_Ask_String>(store_, *entry, kEditTitle);
  return true;
}

bool MailTab::Delete(const std::string& item_text) {
  if (!store_.Remove(AddressOfListText(item_text))) {
    LogError(kNotFound);
    return false;
  }
  Save();
  return true;
}

bool MailTab::ConfirmDialog() {
  if (!dialog_ || !dialog_->Confirm()) return false;
  // An entry without an address puts the dialog in add mode; it is still the
  // entry the operator picked that changes, never a second one.
  if (!edited_) {
    store_.Append(dialog_->Entry());
  } else if (!store_.ReplaceEntry(*edited_, dialog_->Entry())) {
    // Deleted from another page while this one edited it.
    LogError(kNotFound);
    CancelDialog();
    return true;
  }
  CancelDialog();
  Save();
  return true;
}

}  // namespace tarvo
