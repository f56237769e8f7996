// The connection area of the main window: the port list and its editing,
// "Salveaza datele de conexiune", the auto-detect dialog, the status poll
// every 3 seconds, the device's identity and the status list. It also
// answers the print service's readiness probe, from the device itself when
// the device lock is free and from the last status it has otherwise.
//
// Thread contract: main thread only, except ThePrinterIsAvailableNoUI, which
// the print service calls on its connection threads: the device is asked on
// the status probe's worker and the answer judged on the main loop (through
// MainLoop::TryRunOnMain). Device work runs on command threads, on the
// probe's worker and on the connection check of a save, whose results come
// back here; the main loop itself never waits for the device.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/status_probe.h"
#include "device/device_status.h"
#include "http/printer_readiness.h"
#include "receipt/scan_host.h"

namespace tarvo {

class App;
class ConnectionCheck;
class ConsoleRegistry;
class TF_Auto_Detect_Serial;

// What the connection panel shows about the device.
struct DeviceIdentity {
  std::string model = "-";
  std::string serial = "-";
  std::string cif = "-";
  std::vector<std::string> header;
};

class ConnectionPanel : public PrinterReadiness {
 public:
  explicit ConnectionPanel(App& app);
  ~ConnectionPanel() override;

  // At start-up: the ports, the configured one, and the poll's timer.
  void Start();
  // At exit: no more polls, the dialog closed.
  void Stop();

  void SetConnectionPanel(ConnectionState state) { connection_panel_ = state; }
  ConnectionState Panel() const { return connection_panel_; }
  void SetConnectionEditing(bool on) { connection_editing_ = on; }
  bool ConnectionEditing() const { return connection_editing_; }
  void EditConnection();  // "Editare Conexiune"
  void SelectPort(const std::string& port) { selected_port_ = port; }
  const std::string& SelectedPort() const { return selected_port_; }
  const std::vector<std::string>& Ports() const { return ports_; }
  void RefreshPorts();
  // "Salveaza datele de conexiune": the chosen port is tried on a worker, and
  // saved and the editing ended when the device answered; `then` hears the
  // outcome on the main loop. While a save is running nothing else is tried
  // (`then` hears false at once).
  void SaveConnection(std::function<void(bool saved)> then = nullptr);
  bool SavingConnection() const { return saving_connection_; }
  void AutoDetect();                         // both "Auto Detect" buttons
  TF_Auto_Detect_Serial* AutoDetectWindow() { return auto_detect_.get(); }

  void StatusPoll();  // the 3-second timer
  bool PollBusy() const { return poll_busy_; }
  void RefreshDeviceStatus(const std::string& status_bytes);
  const FiscalPrinterStatus& DeviceStatus() const { return device_status_; }
  // The identification without waiting here: the device is asked on the
  // probe's worker and the identity taken when its answer comes back.
  void IdentifyDeviceInBackground();
  // For a thread that holds the device lock (the scan loop): whether this
  // serial number still needs identifying, and the identity it read.
  bool NeedsIdentity(const std::string& serial_number) const;
  void TakeIdentity(const std::optional<Diagnostic_Structure>& diagnostic, const std::string& status_bytes,
                    const std::string& error);
  bool DeviceIdentified() const { return device_identified_; }
  const DeviceIdentity& Identity() const { return identity_; }

  bool ThePrinterIsAvailableNoUI(std::string& message) override;
  // The probe's judgement of a reading of the device (main thread).
  bool JudgeReadiness(const StatusReading& reading, std::string& message);
  SharedStatusProbe& Probe() { return probe_; }

  void Register(ConsoleRegistry& registry);

 private:
  void ReadDeviceHeader();
  void ApplyIdentity(const Diagnostic_Structure& diagnostic, bool show_connected);
  void OnIdentified(const StatusReading& reading, bool show_connected);
  void OnAutoDetectClosed(bool ok);
  void RestartDriverAfterAutoDetect();
  bool ConnectionSaved(const ConnectionCheck& ended);
  // The auto-detect dialog while it is shown, else null.
  TF_Auto_Detect_Serial* ShownAutoDetect();

  App& app_;
  FiscalPrinterStatus device_status_{/*bound_to_list=*/true};
  bool status_known_ = false;  // the window has had at least one device status
  std::unique_ptr<TF_Auto_Detect_Serial> auto_detect_;
  ConnectionState connection_panel_ = ConnectionState::kUnknown;
  bool connection_editing_ = false;
  bool saving_connection_ = false;
  bool poll_busy_ = false;
  bool device_identified_ = false;
  DeviceIdentity identity_;
  std::vector<std::string> ports_;
  std::string selected_port_;
  int status_timer_ = -1;
  SharedStatusProbe probe_;
};

}  // namespace tarvo
