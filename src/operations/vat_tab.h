// The "Cote TVA" tab: the device's four VAT rates, read with "97," and
// changed with "96,". Special device values are shown by name. The tab is a
// small state machine (unread, shown, editing) that lives as long as the
// program; nothing here draws, the console shows View().
//
// Thread contract: owned by the application core; every method, and the
// destructor, runs on the main loop's thread. Both commands run on command
// threads whose end notices come back as calls queued to the main loop; they
// do nothing once the tab is gone. rates_changed runs on the main thread
// after the device accepted new rates (the owner marks the receipt driver's
// rate cache not valid there).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

namespace tarvo {

class MainLoop;

enum class VatTabState { kUnread, kShown, kEditing };

struct VatView {
  VatTabState state = VatTabState::kUnread;
  std::array<std::string, 4> boxes;  // A to D
  bool boxes_editable = false;
  std::string button1_caption;       // "Modifica" or "Aplica"
  bool button1_enabled = false;
  int focus = -1;                    // the box focused by a refused value
  std::string info;                  // the label under the rates
  bool busy = false;                 // a read or a change is running
};

// The device's text of a rate as the tab shows it: the special values by
// name, anything else exactly as received.
std::string VatShownValue(const std::string& device_value);
// A box's text as it is sent to the device; false when it is not a rate
// from 0 to 100 or one of the names.
bool VatValueToSend(const std::string& box_text, std::string& value);

const char* VatStateName(VatTabState state);

class VatTab {
 public:
  using MessageBox = std::function<void(const std::string& text)>;

  VatTab(MainLoop& loop, MessageBox show_message, std::function<void()> rates_changed);
  ~VatTab();
  VatTab(const VatTab&) = delete;
  VatTab& operator=(const VatTab&) = delete;

  // The functions page switched to this tab: reads the rates while unread.
  void Activate();
  // "Refresh" (always enabled).
  void Refresh();
  // Button 1: "Modifica" starts editing, "Aplica" validates and applies.
  // Does nothing while unread.
  void PressButton1();
  // Typing into a box; false when the boxes are not editable.
  bool SetBox(int index, const std::string& text, std::string& error);

  VatTabState State() const { return state_; }
  VatView View() const;

  // What the device says when it refuses new rates is followed by this.
  static constexpr const char* kRefusedSuffix = " Asigurati-va ca ati listat raportul Z inainte de schimbare.";

 private:
  void SetState(VatTabState state);
  void Apply();

  MainLoop& loop_;
  MessageBox show_message_;
  std::function<void()> rates_changed_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  VatTabState state_ = VatTabState::kUnread;
  std::array<std::string, 4> boxes_{"-", "-", "-", "-"};
  bool editable_ = false;
  std::string button1_caption_ = "Modifica";
  bool button1_enabled_ = false;
  int focus_ = -1;
  std::string info_;
  int reads_running_ = 0;
  bool apply_running_ = false;
};

}  // namespace tarvo
