// The mail recipients: one ordered list for the whole program, kept in
// settings.ini as NrOfEmailAddresses and one section per entry (EMail0,
// EMail1, ...). Each entry says whether the address receives every Z report
// and whether it receives the monthly export.
//
// Thread contract: every method may be called from any thread. The list is
// guarded by the store's own mutex and readers get copies, so a mail being
// built on a command thread (the Z report's) sees the list either before or
// after an edit, never half of one. Edits are made on the main thread by the
// "Rapoarte Email" tab; Save writes the newest list even when two saves
// overlap, since saves take the list under a second mutex that orders them.
// Load and Save need the settings store (Settings::Init) to be loaded.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

struct DestinationEmailAddress {
  std::string address;  // as typed
  bool z_active = false;
  bool export_anaf = true;
  bool export_anaf_fiecare_z = false;  // kept and shown, used by nothing

  bool operator==(const DestinationEmailAddress&) const = default;
};

// The entry's line in the tab's list: "(Z)", then "(XML)", a blank and the
// address, so "(Z)(XML) a@b.ro", "(XML) a@b.ro" or " a@b.ro".
std::string RecipientListText(const DestinationEmailAddress& entry);
// The address in such a line: everything after its first blank.
std::string AddressOfListText(const std::string& text);

enum class RecipientKind { kAll, kZReport, kMonthlyExport };

class RecipientStore {
 public:
  RecipientStore() = default;
  explicit RecipientStore(std::vector<DestinationEmailAddress> entries) : entries_(std::move(entries)) {}
  RecipientStore(const RecipientStore&) = delete;
  RecipientStore& operator=(const RecipientStore&) = delete;

  // Replaces the list with the one in the settings file. On failure the list
  // stays as it was and the error goes to the error log.
  bool Load(std::string& error);
  // Writes the list over the recipient sections of the settings file, in one
  // save. On failure the error goes to the error log.
  bool Save(std::string& error);

  std::vector<DestinationEmailAddress> Entries() const;
  // The first entry with the same address (trimmed, case ignored).
  std::optional<DestinationEmailAddress> Find(const std::string& address) const;
  bool AnyZActive() const;
  bool AnyExportAnaf() const;
  // The addresses of the entries of one kind, in list order.
  std::vector<std::string> Addresses(RecipientKind kind = RecipientKind::kAll) const;

  // Edits in memory; the caller saves.
  void Append(const DestinationEmailAddress& entry);
  // The first entry with the address `old_address` becomes `entry`; false
  // when there is none.
  bool Replace(const std::string& old_address, const DestinationEmailAddress& entry);
  // The first entry equal to `old_entry` (address and flags) becomes `entry`;
  // false when there is none. Entries without an address differ only there.
  bool ReplaceEntry(const DestinationEmailAddress& old_entry, const DestinationEmailAddress& entry);
  bool Remove(const std::string& address);

 private:
  // Index of the first entry matching, or -1; the caller holds mutex_.
  int IndexOf(const std::string& address) const;

  mutable std::mutex mutex_;
  std::mutex save_mutex_;  // taken before mutex_, never inside it
  std::vector<DestinationEmailAddress> entries_;
};

// The program's recipient list, loaded at start-up.
RecipientStore& TheRecipients();

}  // namespace tarvo
