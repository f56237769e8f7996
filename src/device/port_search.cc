#include "device/port_search.h"

#include <exception>
#include <stdexcept>
#include <vector>

#include "common/main_loop.h"
#include "common/text.h"
#include "device/command_execution.h"
#include "device/serial_port.h"
#include "device/serial_port_list.h"

namespace tarvo {

namespace {
constexpr const char* kChecking = "Se verifica...";
}  // namespace

// Makes a connection the search's current one for a scope; on leaving it
// the connection is unregistered first and closed after, so a cancel
// arriving meanwhile either reaches it open or not at all.
class ComSearch::CurrentConnection {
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


ComSearch::ComSearch(std::shared_ptr<PortSearchShared> shared, int row, std::string port,
                     std::optional<ComandaDatecs> probe_command)
    : shared_(std::move(shared)), row_(row), port_(std::move(port)), probe_command_(std::move(probe_command)) {}

ComSearch::~ComSearch() { Join(); }

void ComSearch::Start() { thread_ = std::thread([this] { Run(); }); }

void ComSearch::Join() {
  if (thread_.joinable()) thread_.join();
}

void ComSearch::Cancel() {
  terminated_.store(true);
  std::lock_guard lock(connection_mutex_);
  if (connection_ != nullptr) connection_->CancelRead();
}

void ComSearch::Post(std::function<void(PortSearchReceiver&)> fn) {
  std::shared_ptr<PortSearchShared> shared = shared_;
  shared->loop.PostToMain([shared, fn = std::move(fn)] {
    if (shared->receiver != nullptr) fn(*shared->receiver);
  });
}

void ComSearch::ShowStatus(const std::string& text) {
  status_ = text;
  Post([row = row_, text](PortSearchReceiver& window) { window.ShowRowStatus(row, text); });
}

// Command 90 with Calculate "1" on the open connection, on this search's
// own copy of the command.
bool ComSearch::Probe(Tserial& port, std::string& error) {
  if (!probe_command_) throw std::runtime_error("CommandWithCommandCode| Command Code:90 not found");
  ComandaDatecs& command = *probe_command_;
  ResetValues(command);
  command.inputs.Parameters().at(0).value = "1";
  return ExecuteCommand(port, command, nullptr, error);
}

// One pass over the offered speeds, the last one first.
void ComSearch::TrySpeeds() {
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
      status_ = kPortSearchFound;
      return;
    }
    if (!StopRequested()) {
      ShowStatus(error.empty() ? "Nu raspunde la aceasta viteza." : "Fara raspuns: " + error);
    }
  }
}

void ComSearch::Run() {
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
    Post([row = row_, port = found_port_, speed = found_speed_](PortSearchReceiver& window) {
      window.DeviceFound(row, port, speed);
    });
  }
  // A search cut short by the stop flag does not count as a checked port.
  bool step_progress = found_ || !StopRequested();
  Post([this, step_progress](PortSearchReceiver& window) { window.SearchEnded(this, step_progress); });
}

}  // namespace tarvo
