/*
 * Converts VAT rate text between the device's form and the tab's boxes, and runs the VatTab state
 * machine on the main loop. Refresh sends "97," on a command thread; its end handler fills the
 * boxes through VatShownValue and moves to kShown, or shows the error and falls back to kUnread.
 * Apply checks each box with VatValueToSend, sends "96," with the four values, and on success
 * calls rates_changed_ and then Refresh, so the boxes show what the device now holds. Both end
 * handlers hold a weak_ptr to alive_ and return at once if the tab was destroyed before the
 * command ended.
 */
#include "operations/vat_tab.h"

#include "common/amount.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "device/command_thread.h"

namespace tarvo {

namespace {

// device_value is matched against the trimmed device text, name is what the box shows, and sent_as
// is what goes back to the device when the box still holds that name.
struct SpecialRate {
  const char* device_value;
  const char* name;
  const char* sent_as;
};

// Exempt and non-taxable groups go back as 0.00; an inactive group keeps its marker.
constexpr SpecialRate kSpecialRates[] = {
    {"100.00", "Scutita", "0.00"},
    {"100.01", "Non Taxabila", "0.00"},
    {"100.02", "Inactiva", "100.02"},
};

// The result fields read from the "97," answer, in box order A to D.
const char* const kRateNames[] = {"TaxA", "TaxB", "TaxC", "TaxD"};

// 0 <= the decimal text <= 100, judged on its digits as typed: rounding it
// first would let 100.00004 through, and it is sent as typed. The text has
// already parsed as an amount (a sign, digits, at most one point).
bool WithinPercentRange(std::string_view text) {
  // The sign is noted, then dropped, so that only digits and the point remain to compare.
  const bool negative = !text.empty() && text.front() == '-';
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  const size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  while (!whole.empty() && whole.front() == '0') whole.remove_prefix(1);
  // An empty fraction counts as zero: find_first_not_of on an empty view gives npos.
  const bool fraction_zero = fraction.find_first_not_of('0') == std::string_view::npos;
  // Only a negative zero passes: "-0.000" gives an empty whole part and a zero fraction, so it is
  // true, while "-0.00004" is false.
  if (negative) return whole.empty() && fraction_zero;
  // After leading zeros are stripped, fewer than three whole digits is always in range
  // ("99.99999"), and more than three never is ("1000"); "0100" strips to "100" and goes on to the
  // last check.
  if (whole.size() != 3) return whole.size() < 3;
  // Three digits pass only as exactly 100 with a zero fraction, so "100.0000" passes and
  // "100.00004" does not.
  return whole == "100" && fraction_zero;
}

}  // namespace

// The trimmed text is used only for matching; anything that is not special is returned untrimmed,
// so " 19.00" stays " 19.00".
std::string VatShownValue(const std::string& device_value) {
  const std::string trimmed = Trim(device_value);
  for (const auto& special : kSpecialRates) {
    if (trimmed == special.device_value) return special.name;
  }
  return device_value;
}

bool VatValueToSend(const std::string& box_text, std::string& value) {
  const std::string trimmed = Trim(box_text);
  // Names match case-sensitively after trimming, so " Non Taxabila " gives "0.00", while
  // "inactiva" falls through to parsing and fails.
  for (const auto& special : kSpecialRates) {
    if (trimmed == special.name) {
      value = special.sent_as;
      return true;
    }
  }
  // Commas become points, percent signs go and the result is trimmed again: " 5 % " gives "5", and
  // "19,5%" gives "19.5".
  std::string cleaned = Trim(ReplaceAll(ReplaceAll(trimmed, ",", "."), "%", ""));
  Amount rate;
  // Both checks must pass: Amount::Parse rejects "x", "" and "-", and WithinPercentRange enforces
  // 0 to 100 on the digits as typed.
  if (!Amount::Parse(cleaned, rate) || !WithinPercentRange(cleaned)) return false;
  // Sent as typed (cleaned), not reformatted.
  value = cleaned;
  return true;
}

const char* VatStateName(VatTabState state) {
  switch (state) {
    case VatTabState::kUnread:
      return "unread";
    case VatTabState::kShown:
      return "shown";
    case VatTabState::kEditing:
      return "editing";
  }
  // Reached only for a value outside the three enumerators.
  return "unread";
}

VatTab::VatTab(MainLoop& loop, MessageBox show_message, std::function<void()> rates_changed)
    : loop_(loop), show_message_(std::move(show_message)), rates_changed_(std::move(rates_changed)) {}

VatTab::~VatTab() = default;

// Returning early on an unchanged state means the dashes are written only when the tab enters
// kUnread; entering kShown or kEditing leaves the boxes as they are.
void VatTab::SetState(VatTabState state) {
  if (state == state_) return;
  state_ = state;
  switch (state) {
    case VatTabState::kUnread:
      boxes_ = {"-", "-", "-", "-"};
      editable_ = false;
      button1_enabled_ = false;
      info_.clear();
      break;
    case VatTabState::kShown:
      editable_ = false;
      button1_caption_ = "Modifica";
      button1_enabled_ = true;
      break;
    case VatTabState::kEditing:
      editable_ = true;
      button1_caption_ = "Aplica";
      button1_enabled_ = true;
      break;
  }
}

void VatTab::Activate() {
  if (state_ == VatTabState::kUnread) Refresh();
}

void VatTab::Refresh() {
  // A counter rather than a flag, so View().busy stays true until every read that was started has
  // ended.
  ++reads_running_;
  auto thread = Thread_Command_Execution::Create("97,", &loop_);
  // alive_ dies with the tab; the handler runs later on the main loop and checks this weak copy
  // before touching any member.
  std::weak_ptr<bool> alive = alive_;
  thread->SetTerminationHandler([this, alive](Thread_Command_Execution& ended) {
    if (alive.expired()) return;
    --reads_running_;
    // A failed read, or one without results, shows the device error and goes back to dashes, even
    // from kEditing, because that is a real change of state.
    if (!ended.Success() || ended.Results().empty()) {
      show_message_(ended.Error());
      SetState(VatTabState::kUnread);
      info_.clear();
      return;
    }
    // The last result holds the rates; each box takes the field named in kRateNames at its index.
    const auto& rates = ended.Results().back();
    for (size_t i = 0; i < boxes_.size(); ++i) boxes_[i] = VatShownValue(rates.ValueOf(kRateNames[i]));
    SetState(VatTabState::kShown);
  });
  thread->Start();
}

void VatTab::PressButton1() {
  switch (state_) {
    case VatTabState::kUnread:
      return;
    case VatTabState::kShown:
      SetState(VatTabState::kEditing);
      return;
    case VatTabState::kEditing:
      // A second press while a change is running does nothing.
      if (!apply_running_) Apply();
      return;
  }
}

bool VatTab::SetBox(int index, const std::string& text, std::string& error) {
  // The index is checked before editability, so an unknown box reports that error even while the
  // boxes are locked.
  if (index < 0 || index >= static_cast<int>(boxes_.size())) {
    error = "Cota TVA necunoscuta";
    return false;
  }
  if (!editable_) {
    error = "Apasati Modifica pentru a schimba cotele";
    return false;
  }
  boxes_[index] = text;
  return true;
}

void VatTab::Apply() {
  std::string values[4];
  for (int i = 0; i < 4; ++i) {
    // Stops at the first box that fails, focuses it and sends nothing; later boxes are not
    // checked.
    if (!VatValueToSend(boxes_[i], values[i])) {
      focus_ = i;
      show_message_("Valoare incorecta");
      return;
    }
  }
  focus_ = -1;
  // Empty password, then A to D.
  std::string text = "96,\b" + values[0] + "\b" + values[1] + "\b" + values[2] + "\b" + values[3];
  apply_running_ = true;
  auto thread = Thread_Command_Execution::Create(text, &loop_);
  std::weak_ptr<bool> alive = alive_;
  // On a refusal the state stays kEditing with the typed boxes, so the operator can fix them and
  // press again.
  thread->SetTerminationHandler([this, alive](Thread_Command_Execution& ended) {
    if (alive.expired()) return;
    apply_running_ = false;
    if (!ended.Success()) {
      show_message_(ended.Error() + kRefusedSuffix);
      return;
    }
    // Called before the read-back, while apply_running_ is already false.
    if (rates_changed_) rates_changed_();
    Refresh();
  });
  thread->Start();
}

VatView VatTab::View() const {
  VatView view;
  view.state = state_;
  view.boxes = boxes_;
  view.boxes_editable = editable_;
  view.button1_caption = button1_caption_;
  view.button1_enabled = button1_enabled_;
  view.focus = focus_;
  view.info = info_;
  // Busy while any read or the change is running.
  view.busy = reads_running_ > 0 || apply_running_;
  return view;
}

}  // namespace tarvo
