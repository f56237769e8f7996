// Thread_Command_Execution: runs a list of command texts on its own
// connection to the configured port, under the device lock, and reports the
// outcome to a termination handler. A job that must follow a command with
// work of its own on the same connection (the core's Z steps after a Z
// report) derives from it and overrides AfterCommand.
//
// Thread contract: the owner adds command texts and sets the handler before
// Start(); after Start() the object belongs to its worker thread until the
// handler runs. The handler runs on the main loop when one is given
// (otherwise on the worker) and is the only place that reads the results,
// the error text and the success flag. The object keeps itself alive until
// its handler has run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "device/catalogue.h"
#include "device/device_worker.h"

namespace tarvo {

class MainLoop;
class Tserial;

class Thread_Command_Execution : public DeviceWorker<Thread_Command_Execution> {
 public:
  static std::shared_ptr<Thread_Command_Execution> Create(const std::string& first_command_text = "",
                                                          MainLoop* main_loop = nullptr);

  void AddCommandText(const std::string& text) { command_texts_.push_back(text); }

  bool Success() const { return success_; }
  const std::string& Error() const { return error_; }
  // The failure's code, for whoever decides what the failure means.
  StatusCode Failure() const { return failure_; }
  const std::vector<CommandParameterList>& Results() const { return results_; }
  // The last command executed (or tried), with its values; null when none built.
  const ComandaDatecs* LastCommand() const { return last_command_ ? &*last_command_ : nullptr; }
  const std::vector<std::string>& CommandTexts() const { return command_texts_; }

  virtual ~Thread_Command_Execution() = default;

 protected:
  explicit Thread_Command_Execution(MainLoop* main_loop) : DeviceWorker(main_loop) {}
  // After each command text that succeeded, on the worker with the port
  // still open and the device lock held, before the next text is sent.
  virtual void AfterCommand(Tserial& port, const ComandaDatecs& command);

 private:
  friend class DeviceWorker<Thread_Command_Execution>;
  void WorkUnderLock();

  std::vector<std::string> command_texts_;
  std::string port_name_;
  int speed_ = 0;
  std::vector<CommandParameterList> results_;
  std::optional<ComandaDatecs> last_command_;
  std::string error_;
  StatusCode failure_ = StatusCode::kOk;
  bool success_ = false;
};

}  // namespace tarvo
