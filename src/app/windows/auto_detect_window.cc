/*
 * Runs the auto-detect dialog on the main thread. StartPass lists the ports, makes one row per
 * port and starts one ComSearch for each of them at once, all sharing shared_, whose stop_flag
 * tells them to stop. The searches report back through ShowRowStatus, DeviceFound and SearchEnded.
 * SearchEnded joins and drops each finished search and calls FinishPass when none is left.
 * FinishPass then closes with OK after a find, closes with Cancel after Exit, or offers Retry.
 * View rebuilds the dialog's state from the members on each call.
 */
#include "app/windows/auto_detect_window.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/main_loop.h"
#include "device/serial_port_list.h"

namespace tarvo {

void to_json(nlohmann::json& json, const AutoDetectView& view) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : view.rows) rows.push_back({{"port", row.port}, {"status", row.status}, {"found", row.found}});
  json = {{"rows", rows},
          {"progress",
           {{"visible", view.progress_visible}, {"position", view.progress_position}, {"max", view.progress_max}}},
          {"button", {{"caption", view.button_caption}, {"enabled", view.button_enabled}}},
          {"exit_enabled", view.exit_enabled},
          {"searching", view.searching}};
}

TF_Auto_Detect_Serial::TF_Auto_Detect_Serial(MainLoop& loop)
    : shared_(std::make_shared<PortSearchShared>(loop)), port_source_(ListSerialPorts) {
  shared_->receiver = this;
}

TF_Auto_Detect_Serial::~TF_Auto_Detect_Serial() {
  // The receiver is cleared first so that notices the searches still post no longer reach this
  // window. Then the stop, the cancel and the joins follow.
  shared_->receiver = nullptr;
  shared_->stop_flag.store(1);
  CancelRunningSearches();
  for (auto& search : running_) search->Join();
}

void TF_Auto_Detect_Serial::SetPortSource(std::function<std::vector<std::string>()> source) {
  port_source_ = std::move(source);
}

void TF_Auto_Detect_Serial::Show(std::function<void(bool ok)> on_close) {
  if (shown_) return;
  shown_ = true;
  on_close_ = std::move(on_close);
  StartPass();
}

AutoDetectView TF_Auto_Detect_Serial::View() const {
  AutoDetectView view;
  view.shown = shown_;
  view.rows = rows_;
  view.progress_visible = progress_visible_;
  view.progress_position = progress_position_;
  view.progress_max = progress_max_;
  switch (button_mode_) {
    case ButtonMode::kStop: view.button_caption = "Stop"; break;
    case ButtonMode::kStopping: view.button_caption = "Se opreste..."; break;
    case ButtonMode::kRetry: view.button_caption = "Reincearca"; break;
  }
  view.button_enabled = button_enabled_;
  view.exit_enabled = exit_enabled_;
  view.searching = searching_;
  return view;
}

void TF_Auto_Detect_Serial::PressStopRetry() {
  if (!shown_ || !button_enabled_) return;
  if (searching_) {
    StopPass(/*exit=*/false);
  } else if (button_mode_ == ButtonMode::kRetry) {
    StartPass();
  }
}

void TF_Auto_Detect_Serial::PressExit() {
  if (!shown_ || !exit_enabled_) return;
  if (searching_) {
    StopPass(/*exit=*/true);
  } else {
    Close(false);
  }
}

void TF_Auto_Detect_Serial::StartPass() {
  // Searches left over from a stopped pass must all have ended first, or rows_ would be rebuilt
  // under their row indexes.
  if (searching_ || !running_.empty()) return;
  ports_ = port_source_ ? port_source_() : std::vector<std::string>{};
  rows_.clear();
  for (const auto& port : ports_) rows_.push_back({port, kPortSearchWaiting, false});
  next_port_ = 0;
  exit_requested_ = false;
  found_ = false;
  found_port_.clear();
  found_speed_.clear();
  shared_->stop_flag.store(0);
  progress_position_ = 0;
  progress_max_ = static_cast<int>(ports_.size());
  progress_visible_ = !ports_.empty();
  button_mode_ = ButtonMode::kStop;
  button_enabled_ = true;
  exit_enabled_ = true;
  // With no ports nothing starts: searching_ stays false and Retry is offered at once.
  if (ports_.empty()) {
    button_mode_ = ButtonMode::kRetry;
    return;
  }
  // The catalogue is built at start-up; building it here only matters when
  // the window is used on its own, and does nothing otherwise.
  BuildCatalogue();
  std::string unused;
  // When the catalogue has no command 90, probe_command_ stays empty and each search gets it that
  // way.
  const ComandaDatecs* probe = CommandWithCommandCode(90, unused);
  probe_command_.reset();
  if (probe != nullptr) probe_command_ = *probe;
  searching_ = true;
  StartPendingSearches();
}

void TF_Auto_Detect_Serial::StartPendingSearches() {
  while (next_port_ < ports_.size()) {
    int row = static_cast<int>(next_port_);
    // The row is the port's index, so a search started for ports_[2] reports on rows_[2].
    auto search = std::make_unique<ComSearch>(shared_, row, ports_[next_port_], probe_command_);
    ++next_port_;
    search->Start();
    running_.push_back(std::move(search));
  }
}

void TF_Auto_Detect_Serial::StopPass(bool exit) {
  // The pass does not end here. Both buttons stay disabled until the last SearchEnded reaches
  // FinishPass, which closes with Cancel when exit is set.
  exit_requested_ = exit;
  shared_->stop_flag.store(1);
  button_mode_ = ButtonMode::kStopping;
  button_enabled_ = false;
  exit_enabled_ = false;
  CancelRunningSearches();
}

void TF_Auto_Detect_Serial::CancelRunningSearches() {
  for (auto& search : running_) search->Cancel();
}

void TF_Auto_Detect_Serial::ShowRowStatus(int row, const std::string& status) {
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
  rows_[static_cast<size_t>(row)].status = status;
}

void TF_Auto_Detect_Serial::DeviceFound(int row, const std::string& port, const std::string& speed) {
  // Only the first find counts. Setting stop_flag keeps SearchEnded from starting more searches
  // and makes FinishPass run once running_ empties.
  if (found_) return;
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
  found_ = true;
  found_port_ = port;
  found_speed_ = speed;
  rows_[static_cast<size_t>(row)].status = kPortSearchFound;
  rows_[static_cast<size_t>(row)].found = true;
  shared_->stop_flag.store(1);
  CancelRunningSearches();
}

void TF_Auto_Detect_Serial::SearchEnded(ComSearch* search, bool step_progress) {
  auto it = std::find_if(running_.begin(), running_.end(), [search](const auto& s) { return s.get() == search; });
  if (it == running_.end()) return;
  // The search posted this as its last act: the join only waits for its
  // thread to return.
  (*it)->Join();
  running_.erase(it);
  // Searches that were stopped pass false, so they do not advance the bar. Example: with 4 ports
  // and 1 done before Stop, the bar ends at 1.
  if (step_progress) progress_position_ = std::min(progress_position_ + 1, progress_max_);
  if (shared_->stop_flag.load() == 0) StartPendingSearches();
  // Example: with 3 ports all started and none found, the pass ends at the third SearchEnded.
  // After a stop it ends at whichever search ends last.
  if (searching_ && running_.empty() && (shared_->stop_flag.load() != 0 || next_port_ >= ports_.size())) {
    FinishPass();
  }
}

void TF_Auto_Detect_Serial::FinishPass() {
  searching_ = false;
  progress_visible_ = false;
  exit_enabled_ = true;
  // A find wins even when Exit was pressed during the same pass.
  if (found_) {
    Close(true);
    return;
  }
  if (exit_requested_) {
    Close(false);
    return;
  }
  button_mode_ = ButtonMode::kRetry;
  button_enabled_ = true;
}

// Always the last thing its caller does: on_close may destroy the window.
void TF_Auto_Detect_Serial::Close(bool ok) {
  // shown_ is cleared and on_close_ is emptied before the call. This lets on_close call Show
  // again, which stores its own new callback, without that callback being overwritten afterwards.
  shown_ = false;
  std::function<void(bool)> on_close = std::move(on_close_);
  on_close_ = nullptr;
  if (on_close) on_close(ok);
}

}  // namespace tarvo
