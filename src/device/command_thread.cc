/*
 * Runs each queued command text over one port connection opened with the configured link settings.
 * It stops at the first failure and records that failure's message and code. Each success appends
 * the command's outputs to the results and then calls AfterCommand.
 */
#include "device/command_thread.h"


#include "common/main_loop.h"
#include "common/text.h"
#include "config/setting_readers.h"
#include "config/settings.h"
#include "device/command_execution.h"
#include "device/device_status.h"
#include "device/serial_port.h"

namespace tarvo {

std::shared_ptr<Thread_Command_Execution> Thread_Command_Execution::Create(const std::string& first_command_text,
                                                                           MainLoop* main_loop) {
  std::shared_ptr<Thread_Command_Execution> thread(new Thread_Command_Execution(main_loop));
  // A blank first text is not queued, so Create() with the default argument starts with no
  // commands.
  if (!Trim(first_command_text).empty()) thread->AddCommandText(first_command_text);
  return thread;
}

void Thread_Command_Execution::AfterCommand(Tserial&, const ComandaDatecs&) {}

void Thread_Command_Execution::WorkUnderLock() {
  auto read_port_settings = [this] {
    const DeviceLinkSettings link = ReadDeviceLink();
    port_name_ = link.port_name;
    speed_ = link.speed;
  };
  // The link settings are read through the main loop's RunOnMain when one is given, otherwise
  // directly on the worker, before the port is opened.
  if (main_loop_ != nullptr) {
    main_loop_->RunOnMain(read_port_settings);
  } else {
    read_port_settings();
  }
  Tserial port;
  Status failure;
  if (!OpenDevicePort(port, port_name_, speed_, 2, failure)) {
    error_ = failure.message();
    failure_ = failure.code();
    return;
  }
  FiscalPrinterStatus status;
  bool ok = false;
  for (const auto& text : command_texts_) {
    std::optional<ComandaDatecs> command;
    ok = ProcessLine(&port, text, command, &status, failure);
    if (command) last_command_ = std::move(command);
    if (!ok) {
      error_ = failure.message();
      failure_ = failure.code();
      break;
    }
    results_.push_back(last_command_->outputs);
    AfterCommand(port, *last_command_);
  }
  // With no command texts the loop never runs, so ok stays false and Success() reports false.
  success_ = ok;
  port.Close();
}

}  // namespace tarvo
