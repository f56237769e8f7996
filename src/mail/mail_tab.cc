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
  dialog_ = std::make_unique<TF_Ask_String>(store_, DestinationEmailAddress{}, kAddTitle);
}

bool MailTab::Modify(const std::string& item_text) {
  if (dialog_) return false;
  auto entry = store_.Find(AddressOfListText(item_text));
  if (!entry) {
    LogError(kNotFound);
    return false;
  }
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
  if (dialog_->AddMode()) {
    store_.Append(dialog_->Entry());
  } else if (!store_.Replace(dialog_->OriginalAddress(), dialog_->Entry())) {
    // Deleted from another page while this one edited it.
    LogError(kNotFound);
    dialog_.reset();
    return true;
  }
  dialog_.reset();
  Save();
  return true;
}

}  // namespace tarvo
