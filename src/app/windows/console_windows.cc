/*
 * Builds every console panel and window unit over the core, registers each with the core's console
 * registry, then attaches itself to the core, which reaches the units only through the AppWindows
 * overrides. Each override forwards to one unit. The destructor body detaches from the core before
 * the unit members are destroyed, so the core never holds a pointer to half-destroyed windows.
 */
#include "app/windows/console_windows.h"

#include "app/app.h"
#include "app/windows/cif_panel.h"
#include "app/windows/connection_panel.h"
#include "app/windows/operator_windows.h"
#include "app/windows/print_origins_panel.h"
#include "app/windows/settings_tabs.h"
#include "app/windows/update_panel_unit.h"

namespace tarvo {

ConsoleWindows::ConsoleWindows(App& app)
    : app_(app),
      connection_(std::make_unique<ConnectionPanel>(app)),
      settings_(std::make_unique<SettingsTabs>(app)),
      cif_(std::make_unique<CifPanel>(app.cif())),
      operations_(std::make_unique<OperatorWindows>(app)),
      print_origins_(std::make_unique<PrintOriginsPanel>(app)),
      update_(std::make_unique<UpdatePanelUnit>(app)) {
  ConsoleRegistry& console = app.console();
  connection_->Register(console);
  settings_->Register(console);
  cif_->Register(console);
  operations_->Register(console);
  print_origins_->Register(console);
  update_->Register(console);
  // Attached only after every unit has registered, so the core never reaches a set of windows
  // whose views and actions are not yet in the registry.
  app.AttachWindows(this);
}

ConsoleWindows::~ConsoleWindows() { app_.AttachWindows(nullptr); }

// Only these four units have a start step here; the CIF panel and the operator windows are
// registered but not started.
void ConsoleWindows::Start() {
  connection_->Start();
  settings_->Start();
  print_origins_->Start();
  update_->Start();
}

// Only the connection panel is stopped; the other units started above get no stop call here.
void ConsoleWindows::Stop() { connection_->Stop(); }

void ConsoleWindows::ConsoleShown(std::chrono::steady_clock::time_point now) { update_->ConsoleShown(now); }

void ConsoleWindows::StopRequests() { update_->StopRequests(); }

void ConsoleWindows::OpenAutoDetect() { connection_->AutoDetect(); }

bool ConsoleWindows::DeviceMaintenanceRunning() const { return settings_->MaintenanceBusy(); }

// The automatic export checks this and waits while the XML export window is shown or still
// exporting.
bool ConsoleWindows::ExportWindowInUse() const { return operations_->export_xml.InUse(); }

}  // namespace tarvo
