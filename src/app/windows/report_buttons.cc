#include "app/windows/report_buttons.h"

#include "app/app.h"
#include "device/command_thread.h"
#include "http/console_registry.h"

namespace tarvo {

void ReportButtons::RunXReport() { app_.RunDeviceCommand("69,3"); }

void ReportButtons::RunZReport() {
  if (z_report_running_) return;
  z_report_running_ = true;
  // The command execution reads the day's totals first and runs the Z steps after it.
  app_.RunDeviceCommand("69,1N", [this](Thread_Command_Execution& ended) {
    z_report_running_ = false;
    if (!ended.Success()) app_.ShowMessage(ended.Error());
  });
}

void ReportButtons::Register(ConsoleRegistry& registry) {
  registry.AddPanel("report_buttons", [this](uint64_t) { return nlohmann::json{{"z_running", z_report_running_}}; });
  registry.AddCommand("report_x", [this] { RunXReport(); });
  registry.AddCommand("report_z", [this] { RunZReport(); });
}

}  // namespace tarvo
