// The auto-detect window: looks for the fiscal device on every serial port at
// once, one ComSearch per port (device/port_search.h). The first port that
// answers wins, the other searches are cancelled and the window closes with
// OK; the console draws the window from View().
//
// Thread contract: TF_Auto_Detect_Serial is owned by the main loop; all its
// public methods and its destructor run on the main thread. The searches
// reach it only through notices posted to the main loop; the destructor
// detaches it from them, stops and cancels every search and joins it. A
// search never waits for the main thread, so the join cannot deadlock the
// loop even though the destructor runs on it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "device/catalogue.h"
#include "device/port_search.h"

namespace tarvo {

class MainLoop;

struct AutoDetectRow {
  std::string port;
  std::string status;   // "In asteptare", "Se verifica...", "Gasit", open-error text, ...
  bool found = false;   // drawn in green
};

struct AutoDetectView {
  bool shown = false;            // the dialog is open
  std::vector<AutoDetectRow> rows;
  bool progress_visible = false;
  int progress_position = 0, progress_max = 0;
  std::string button_caption;    // Stop_Retry_Button: "Stop", "Se opreste...", "Reincearca"
  bool button_enabled = false;
  bool exit_enabled = false;     // "Iesire"
  bool searching = false;
};

// The dialog as the console draws it.
void to_json(nlohmann::json& json, const AutoDetectView& view);

class TF_Auto_Detect_Serial : private PortSearchReceiver {
 public:
  explicit TF_Auto_Detect_Serial(MainLoop& loop);
  ~TF_Auto_Detect_Serial();
  TF_Auto_Detect_Serial(const TF_Auto_Detect_Serial&) = delete;
  TF_Auto_Detect_Serial& operator=(const TF_Auto_Detect_Serial&) = delete;

  // Shows the dialog and starts a pass; on_close runs on the main thread once, when the window
  // closes: ok=true with FoundPort()/FoundSpeed() set, or ok=false (Cancel). While the window is
  // shown a second Show does nothing. Destroying the window does not call on_close. on_close may
  // show the window again or destroy it.
  void Show(std::function<void(bool ok)> on_close);
  void PressStopRetry();   // Stop_Retry_Button ("Stop" during a pass, "Reincearca" otherwise)
  void PressExit();        // "Iesire"
  AutoDetectView View() const;
  bool Shown() const { return shown_; }
  const std::string& FoundPort() const { return found_port_; }
  const std::string& FoundSpeed() const { return found_speed_; }

  // Where the ports of a pass come from; ListSerialPorts unless replaced (a
  // test keeps the machine's own ports out of its passes).
  void SetPortSource(std::function<std::vector<std::string>()> source);

 private:
  enum class ButtonMode { kStop, kStopping, kRetry };

  void StartPass();
  void StartPendingSearches();
  void StopPass(bool exit);
  void CancelRunningSearches();
  void FinishPass();
  void Close(bool ok);

  // Notices from the searches, run on the main thread.
  void ShowRowStatus(int row, const std::string& status) override;
  void DeviceFound(int row, const std::string& port, const std::string& speed) override;
  void SearchEnded(ComSearch* search, bool step_progress) override;

  std::shared_ptr<PortSearchShared> shared_;
  std::function<std::vector<std::string>()> port_source_;
  std::function<void(bool)> on_close_;

  std::vector<std::string> ports_;
  std::vector<AutoDetectRow> rows_;
  std::vector<std::unique_ptr<ComSearch>> running_;
  // Command 90 as the catalogue defines it, copied for each search.
  std::optional<ComandaDatecs> probe_command_;
  size_t next_port_ = 0;
  bool shown_ = false;
  bool searching_ = false;
  bool exit_requested_ = false;
  bool found_ = false;
  std::string found_port_;
  std::string found_speed_;
  bool progress_visible_ = false;
  int progress_position_ = 0;
  int progress_max_ = 0;
  ButtonMode button_mode_ = ButtonMode::kStop;
  bool button_enabled_ = false;
  bool exit_enabled_ = false;
};

}  // namespace tarvo
