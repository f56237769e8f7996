/*
 * Does the connection check's device work on its worker. It opens the chosen port at the parsed
 * speed and probes it. Only when a device answers does it ask for the identity on the same open
 * port. The message, status code, answer flag, identity and status bytes land in members that the
 * main-loop handler reads afterwards.
 */
#include "app/connection_check.h"

#include "common/text.h"
#include "device/command_execution.h"
#include "device/device_status.h"
#include "device/serial_port.h"

namespace tarvo {

std::shared_ptr<ConnectionCheck> ConnectionCheck::Create(const std::string& port_name, const std::string& speed_text,
                                                         MainLoop* main_loop) {
  return std::shared_ptr<ConnectionCheck>(new ConnectionCheck(port_name, speed_text, main_loop));
}

void ConnectionCheck::WorkUnderLock() {
  int speed = 0;
  ParseInt32(speed_text_, speed);
  Tserial port;
  Status failure;
  // When the port will not open, the worker returns here, so device_answered_ stays false and
  // status_bytes_ stays empty.
  if (!OpenDevicePort(port, port_name_, speed, 1, failure)) {
    error_ = failure.message();
    failure_ = failure.code();
    return;
  }
  FiscalPrinterStatus status;
  Device_Information_Structure info;
  device_answered_ = DeviceProbe(port, &status, info, error_);
  if (device_answered_) {
    // identity_ stays empty when Diagnostics fails, and its message then replaces any message the
    // probe left in error_.
    identity_ = Diagnostics(port, false, &status, failure);
    if (!identity_) {
      error_ = failure.message();
      failure_ = failure.code();
    }
  }
  // The status bytes are recorded even when the probe found no device.
  status_bytes_ = status.LastStatusBytes();
  port.Close();
}

}  // namespace tarvo
