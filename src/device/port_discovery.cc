#include "device/port_discovery.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/main_loop.h"
#include "common/text.h"
#include "device/command_execution.h"
#include "device/serial_port.h"
#include "device/serial_port_list.h"

namespace tarvo {

namespace {

constexpr const char* kWaiting = "In asteptare";
constexpr const char* kChecking = "Se verifica...";
constexpr const char* kFound = "Gasit";

}  // namespace

// What the searches and the notices they queue share with the window. It
// outlives the window: a notice still queued when the window is destroyed
// finds `window` null and does nothing.
struct AutoDetectShared {
  explicit AutoDetectShared(MainLoop& main_loop) : loop(main_loop) {}
  MainLoop& loop;
  TF_Auto_Detect_Serial* window = nullptr;  // main thread only
  std::atomic<int> stop_flag{0};
};

// One port's search on its own thread. The window owns the object and joins
// its thread before freeing it.
class ComSearch {
 public:
  ComSearch(std::shared_ptr<AutoDetectShared> shared, int row, std::string port,
            std::optional<ComandaDatecs> probe_command)
      : shared_(std::move(shared)), row_(row), port_(std::move(port)), probe_command_(std::move(probe_command)) {}
  ~ComSearch() { Join(); }

  void Start() { thread_ = std::thread([this] { Run(); }); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // Main thread: the search ends at its next step, and a probe waiting for
  // bytes fails at once.
  void Cancel() {
    terminated_.store(true);
    std::lock_guard lock(connection_mutex_);
    if (connection_ != nullptr) connection_->CancelRead();
  }

 private:
  // Makes a connection the search's current one for a scope; on leaving it
  // the connection is unregistered first and closed after, so a cancel
  // arriving meanwhile either reaches it open or not at all.
  class CurrentConnection {
   public:
    CurrentConnection(ComSearch& search, Tserial& port) : search_(search), port_(port) {
      std::lock_guard lock(search_.connection_mutex_);
      search_.connection_ = &port_;
    }
    ~CurrentConnection() {
      {
        std::lock_guard lock(search_.connection_mutex_);
        search_.connection_ = nullptr;
      }
      port_.Close();
    }
    CurrentConnection(const CurrentConnection&) = delete;
    CurrentConnection& operator=(const CurrentConnection&) = delete;

   private:
    ComSearch& search_;
    Tserial& port_;
  };

  bool StopRequested() const { return shared_->stop_flag.load() != 0; }
  bool Halted() const { return terminated_.load() || StopRequested(); }

  void Post(std::function<void(TF_Auto_Detect_Serial&)> fn) {
    std::shared_ptr<AutoDetectShared> shared = shared_;
    shared->loop.PostToMain([shared, fn = std::move(fn)] {
      if (shared->window != nullptr) fn(*shared->window);
    });
  }

  void ShowStatus(const std::string& text) {
    status_ = text;
    Post([row = row_, text](TF_Auto_Detect_Serial& window) { window.ShowRowStatus(row, text); });
  }

  // Command 90 with Calculate "1" on the open connection, on this search's
  // own copy of the command.
  bool Probe(Tserial& port, std::string& error) {
    if (!probe_command_) throw std::runtime_error("CommandWithCommandCode| Command Code:90 not found");
    ComandaDatecs& command = *probe_command_;
    ResetValues(command);
    command.inputs.Parameters().at(0).value = "1";
    return ExecuteCommand(port, command, nullptr, error);
  }

  // One pass over the offered speeds, the last one first.
  void TrySpeeds() {
    std::vector<std::string> speeds = SerialSpeedList();
    for (auto it = speeds.rbegin(); it != speeds.rend() && !Halted(); ++it) {
      speed_ = *it;
      ShowStatus(kChecking);
      if (StopRequested()) return;
      Tserial port;
      port.SetProbeMode(true);
      CurrentConnection current(*this, port);
      int speed = 0;
      ParseInt32(speed_, speed);
      int result = port.Open(port_, speed);
      if (result != OpenResult::kOpened) {
        // A port that cannot be opened is not tried at other speeds.
        ShowStatus(DescribePortOpenError(port_, result));
        return;
      }
      if (Halted()) return;
      std::string error;
      if (Probe(port, error)) {
        found_ = true;
        found_port_ = port_;
        found_speed_ = speed_;
        status_ = kFound;
        return;
      }
      if (!StopRequested()) {
        ShowStatus(error.empty() ? "Nu raspunde la aceasta viteza." : "Fara raspuns: " + error);
      }
    }
  }

  void Run() {
    try {
      TrySpeeds();
    } catch (const std::exception& e) {
      error_ = true;
      error_text_ = e.what();
      if (!StopRequested()) ShowStatus("Eroare: " + error_text_);
    }
    // The connection is closed by now: the window may hand the port on as
    // soon as it hears of the find.
    if (found_) {
      Post([row = row_, port = found_port_, speed = found_speed_](TF_Auto_Detect_Serial& window) {
        window.DeviceFound(row, port, speed);
      });
    }
    // A search cut short by the stop flag does not count as a checked port.
    bool step_progress = found_ || !StopRequested();
    Post([this, step_progress](TF_Auto_Detect_Serial& window) { window.SearchEnded(this, step_progress); });
  }

  std::shared_ptr<AutoDetectShared> shared_;
  const int row_;
  const std::string port_;
  std::optional<ComandaDatecs> probe_command_;
  std::string speed_;  // the speed being tried
  // Kept by the search thread; the window hears of them through notices.
  std::string status_ = kWaiting;
  bool found_ = false;
  std::string found_port_;
  std::string found_speed_;
  bool error_ = false;
  std::string error_text_;

  std::atomic<bool> terminated_{false};
  std::mutex connection_mutex_;
  Tserial* connection_ = nullptr;  // guarded by connection_mutex_
  std::thread thread_;
};

TF_Auto_Detect_Serial::TF_Auto_Detect_Serial(MainLoop& loop)
    : shared_(std::make_shared<AutoDetectShared>(loop)), port_source_(ListSerialPorts) {
  shared_->window = this;
}

TF_Auto_Detect_Serial::~TF_Auto_Detect_Serial() {
  shared_->window = nullptr;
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
  if (searching_ || !running_.empty()) return;
  ports_ = port_source_ ? port_source_() : std::vector<std::string>{};
  rows_.clear();
  for (const auto& port : ports_) rows_.push_back({port, kWaiting, false});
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
  if (ports_.empty()) {
    button_mode_ = ButtonMode::kRetry;
    return;
  }
  // The catalogue is built at start-up; building it here only matters when
  // the window is used on its own, and does nothing otherwise.
  BuildCatalogue();
  std::string unused;
  ComandaDatecs* probe = CommandWithCommandCode(90, unused);
  probe_command_.reset();
  if (probe != nullptr) probe_command_ = *probe;
  searching_ = true;
  StartPendingSearches();
}

void TF_Auto_Detect_Serial::StartPendingSearches() {
  while (next_port_ < ports_.size()) {
    int row = static_cast<int>(next_port_);
    auto search = std::make_unique<ComSearch>(shared_, row, ports_[next_port_], probe_command_);
    ++next_port_;
    search->Start();
    running_.push_back(std::move(search));
  }
}

void TF_Auto_Detect_Serial::StopPass(bool exit) {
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
  if (found_) return;
  if (row < 0 || static_cast<size_t>(row) >= rows_.size()) return;
  found_ = true;
  found_port_ = port;
  found_speed_ = speed;
  rows_[static_cast<size_t>(row)].status = kFound;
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
  if (step_progress) progress_position_ = std::min(progress_position_ + 1, progress_max_);
  if (shared_->stop_flag.load() == 0) StartPendingSearches();
  if (searching_ && running_.empty() && (shared_->stop_flag.load() != 0 || next_port_ >= ports_.size())) {
    FinishPass();
  }
}

void TF_Auto_Detect_Serial::FinishPass() {
  searching_ = false;
  progress_visible_ = false;
  exit_enabled_ = true;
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
  shown_ = false;
  std::function<void(bool)> on_close = std::move(on_close_);
  on_close_ = nullptr;
  if (on_close) on_close(ok);
}

}  // namespace tarvo
