#include "device/command_thread.h"

#include <chrono>
#include <mutex>

#include "common/main_loop.h"
#include "common/text.h"
#include "config/settings.h"
#include "device/command_execution.h"
#include "device/device_lock.h"
#include "device/device_status.h"
#include "device/serial_port.h"

namespace tarvo {

std::shared_ptr<Thread_Command_Execution> Thread_Command_Execution::Create(const std::string& first_command_text,
                                                                           MainLoop* main_loop) {
  std::shared_ptr<Thread_Command_Execution> thread(new Thread_Command_Execution(main_loop));
  if (!Trim(first_command_text).empty()) thread->AddCommandText(first_command_text);
  return thread;
}

Thread_Command_Execution::~Thread_Command_Execution() {
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();  // the last reference went with the handler on the worker itself
  } else {
    worker_.join();
  }
}

void Thread_Command_Execution::Start() {
  worker_ = std::thread([self = shared_from_this()] { self->Run(); });
}

void Thread_Command_Execution::Wait() {
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void Thread_Command_Execution::Run() {
  {
    std::lock_guard device_lock(TheDeviceLock());
    RunCommands();
  }
  auto self = shared_from_this();
  if (!on_terminate_) return;
  if (main_loop_ != nullptr) {
    main_loop_->PostToMain([self] { self->on_terminate_(*self); });
  } else {
    on_terminate_(*self);
  }
}

void Thread_Command_Execution::RunCommands() {
  auto read_port_settings = [this] {
    Setting* port = Settings::Find("SerialComPort");
    Setting* speed = Settings::Find("SerialComSpeed");
    port_name_ = port != nullptr ? port->GetValue() : "-1";
    if (speed == nullptr || !ParseInt32(speed->GetValue(), speed_)) speed_ = 0;
  };
  if (main_loop_ != nullptr) {
    main_loop_->RunOnMain(read_port_settings);
  } else {
    read_port_settings();
  }
  Tserial port;
  if (!OpenDevicePort(port, port_name_, speed_, 2, error_)) return;
  FiscalPrinterStatus status;
  bool ok = false;
  for (const auto& text : command_texts_) {
    ComandaDatecs* command = nullptr;
    ok = ProcessLine(&port, text, command, &status, error_);
    if (command != nullptr) last_command_ = command;
    if (!ok) break;
    results_.push_back(command->outputs);
  }
  success_ = ok;
  port.Close();
}

}  // namespace tarvo
