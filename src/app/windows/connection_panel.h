// The connection area of the main window: the port list and its editing,
// "Salveaza datele de conexiune", the auto-detect dialog, and what the page
// shows of the device's presence (the panel its state calls for, the
// device's identity and the status list), read from the core's
// DevicePresence.
//
// Thread contract: main thread only. The connection check of a save runs on
// its own worker and the auto-detect dialog's searches on theirs; their
// results come back here as calls on the main loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarvo {

class App;
class ConnectionCheck;
class ConsoleRegistry;
class DevicePresence;
class TF_Auto_Detect_Serial;

class ConnectionPanel {
 public:
  explicit ConnectionPanel(App& app);
  ~ConnectionPanel();

  // At start-up: the ports and the configured one.
  void Start();
  // At exit: the dialog closed.
  void Stop();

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

  void Register(ConsoleRegistry& registry);

 private:
  void OnAutoDetectClosed(bool ok);
  void RestartDriverAfterAutoDetect();
  bool ConnectionSaved(const ConnectionCheck& ended);
  // The auto-detect dialog while it is shown, else null.
  TF_Auto_Detect_Serial* ShownAutoDetect();

  App& app_;
  DevicePresence& presence_;
  std::unique_ptr<TF_Auto_Detect_Serial> auto_detect_;
  bool saving_connection_ = false;
  std::vector<std::string> ports_;
  std::string selected_port_;
};

}  // namespace tarvo
