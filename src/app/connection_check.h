// ConnectionCheck: the device work of "Salveaza datele de conexiune", on a
// worker of its own under the device lock instead of on the main loop: the
// chosen port is opened at the window's speed, probed (command 90 in probe
// mode) and then asked for its identity on the same connection.
//
// Thread contract: as every DeviceWorker: the owner sets the job up and the
// handler before Start(); the results are read only in the handler, which
// runs on the main loop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/status.h"
#include "device/catalogue.h"
#include "device/device_worker.h"

namespace tarvo {

class MainLoop;

class ConnectionCheck : public DeviceWorker<ConnectionCheck> {
 public:
  static std::shared_ptr<ConnectionCheck> Create(const std::string& port_name, const std::string& speed_text,
                                                 MainLoop* main_loop);

  const std::string& PortName() const { return port_name_; }
  // Whether a device answered the probe; the identity may still have failed.
  bool DeviceAnswered() const { return device_answered_; }
  // The identity, when the device gave it.
  const std::optional<Diagnostic_Structure>& Identity() const { return identity_; }
  const std::string& StatusBytes() const { return status_bytes_; }
  const std::string& Error() const { return error_; }
  StatusCode Failure() const { return failure_; }

 private:
  friend class DeviceWorker<ConnectionCheck>;
  ConnectionCheck(const std::string& port_name, const std::string& speed_text, MainLoop* main_loop)
      : DeviceWorker(main_loop), port_name_(port_name), speed_text_(speed_text) {}
  void WorkUnderLock();

  const std::string port_name_;
  const std::string speed_text_;
  bool device_answered_ = false;
  std::optional<Diagnostic_Structure> identity_;
  std::string status_bytes_;
  std::string error_;
  StatusCode failure_ = StatusCode::kOk;
};

}  // namespace tarvo
