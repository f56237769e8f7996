// Every window and panel of the console, made above the core: each unit is
// registered with the core's console registry once, here, and the core
// reaches them only through AppWindows (start, stop, the console's
// heartbeat, the auto-detect dialog after a driver stop, the maintenance
// and the export window that keep automatic work away).
//
// Thread contract: made after the core and gone before it, on the thread
// that then runs the main loop (or before the loop runs); every other call
// runs on the main loop's thread.
#pragma once

#include <memory>

#include "app/app_windows.h"

namespace tarvo {

class App;
class CifPanel;
class ConnectionPanel;
struct OperatorWindows;
class PrintOriginsPanel;
class SettingsTabs;
class UpdatePanelUnit;

class ConsoleWindows : public AppWindows {
 public:
  explicit ConsoleWindows(App& app);
  ~ConsoleWindows() override;
  ConsoleWindows(const ConsoleWindows&) = delete;
  ConsoleWindows& operator=(const ConsoleWindows&) = delete;

  void Start() override;
  void Stop() override;
  void ConsoleShown(std::chrono::steady_clock::time_point now) override;
  void StopRequests() override;
  void OpenAutoDetect() override;
  bool DeviceMaintenanceRunning() const override;
  bool ExportWindowInUse() const override;

  ConnectionPanel& connection() { return *connection_; }
  SettingsTabs& settings() { return *settings_; }
  OperatorWindows& operations() { return *operations_; }
  PrintOriginsPanel& print_origins() { return *print_origins_; }
  UpdatePanelUnit& update() { return *update_; }

 private:
  App& app_;
  std::unique_ptr<ConnectionPanel> connection_;
  std::unique_ptr<SettingsTabs> settings_;
  std::unique_ptr<CifPanel> cif_;
  std::unique_ptr<OperatorWindows> operations_;
  std::unique_ptr<PrintOriginsPanel> print_origins_;
  std::unique_ptr<UpdatePanelUnit> update_;
};

}  // namespace tarvo
