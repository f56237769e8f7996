// The device's presence as the whole program knows it: whether a device
// answers on the configured port (the status poll every 3 seconds while the
// driver is stopped, the scan loop's reports while it runs), its last status,
// its identity (model, serial number, header lines and the shop's code), and
// the print service's readiness probe, answered from the device itself when
// the device lock is free and from the last status otherwise. The connection
// panel shows it, the resident driver and the scan loop keep it up to date,
// and the print service asks it before it queues a receipt.
//
// Thread contract: main thread only, except ThePrinterIsAvailableNoUI, which
// the print service calls on its connection threads: the device is asked on
// the status probe's worker and the answer judged on the main loop (through
// MainLoop::TryRunOnMain). Device work runs on command threads and on the
// probe's worker, whose results come back here; the main loop itself never
// waits for the device.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/status_probe.h"
#include "device/device_status.h"
#include "http/printer_readiness.h"
#include "receipt/scan_host.h"

namespace tarvo {

class App;

// What the device says of itself, cleaned as receipt texts are; "-" unknown.
struct DeviceIdentity {
  std::string model = "-";
  std::string serial = "-";
  std::string cif = "-";
  std::vector<std::string> header;
};

class DevicePresence : public PrinterReadiness {
 public:
  explicit DevicePresence(App& app);
  ~DevicePresence() override;

  // At start-up: nothing known yet, the connection being edited, and the
  // poll's timer.
  void Start();
  // At exit: no more polls, the probe's worker ended.
  void Stop();

  // Which of the connection area's panels the state calls for.
  void SetState(ConnectionState state) { state_ = state; }
  ConnectionState State() const { return state_; }
  // While the operator edits the connection, no port is polled.
  void SetConnectionEditing(bool on) { connection_editing_ = on; }
  bool ConnectionEditing() const { return connection_editing_; }

  void StatusPoll();  // the 3-second timer
  bool PollBusy() const { return poll_busy_; }
  void RefreshDeviceStatus(const std::string& status_bytes);
  const FiscalPrinterStatus& DeviceStatus() const { return device_status_; }
  // The identification without waiting here: the device is asked on the
  // probe's worker and the identity taken when its answer comes back.
  void IdentifyDeviceInBackground();
  // For a thread that holds the device lock (the scan loop, a connection
  // save): whether this serial number still needs identifying, and the
  // identity it read, or the failure that kept it from reading one.
  bool NeedsIdentity(const std::string& serial_number) const;
  void TakeIdentity(const std::optional<Diagnostic_Structure>& diagnostic, const std::string& status_bytes,
                    StatusCode failure);
  bool DeviceIdentified() const { return device_identified_; }
  const DeviceIdentity& Identity() const { return identity_; }

  using PrinterReadiness::ThePrinterIsAvailableNoUI;
  tarvo::Status ThePrinterIsAvailableNoUI() override;

 private:
  // The probe's judgement of a reading of the device (main thread).
  tarvo::Status JudgeReadiness(const StatusReading& reading);
  void ReadDeviceHeader();
  void ApplyIdentity(const Diagnostic_Structure& diagnostic, bool show_connected);
  void OnIdentified(const StatusReading& reading, bool show_connected);

  App& app_;
  FiscalPrinterStatus device_status_{/*bound_to_list=*/true};
  bool status_known_ = false;  // at least one device status has come
  ConnectionState state_ = ConnectionState::kUnknown;
  bool connection_editing_ = false;
  bool poll_busy_ = false;
  bool device_identified_ = false;
  DeviceIdentity identity_;
  int status_timer_ = -1;
  SharedStatusProbe probe_;
};

}  // namespace tarvo
