#include "app/app_scan_host.h"

#include <optional>

#include "app/app.h"
#include "app/device_presence.h"
#include "app/drawer.h"
#include "app/resident_driver.h"
#include "common/main_loop.h"
#include "config/settings.h"
#include "device/command_execution.h"
#include "device/device_status.h"

namespace tarvo {

void AppScanHost::Notify(const std::string& text, const std::string& title, NotificationKind kind) {
  loop_.RunOnMain([&] { app_.ShowTrayBalloon(text, title, kind); });
}

void AppScanHost::Status(const std::string& text, StatusKind kind) {
  loop_.RunOnMain([&] { app_.AddJournalLine(Settings::Value("SerialComPort"), text, kind); });
}

void AppScanHost::SetConnectionState(ConnectionState state) {
  loop_.RunOnMain([&] { app_.presence().SetState(state); });
}

void AppScanHost::SetInitialised(bool initialised) {
  loop_.RunOnMain([&] { app_.driver().SetScanLoopInitialised(initialised); });
}

void AppScanHost::RefreshDeviceStatus(const std::string& status_bytes) {
  loop_.RunOnMain([&] { app_.presence().RefreshDeviceStatus(status_bytes); });
}

bool AppScanHost::WindowMinimised() {
  bool minimised = true;
  loop_.RunOnMain([&] { minimised = !app_.ConsoleVisible(); });
  return minimised;
}

// The scan thread holds the device lock with its port closed here: it asks
// the device itself, so that the main loop never waits for the device.
void AppScanHost::IdentifyDevice(const std::string& serial_number) {
  bool wanted = false;
  loop_.RunOnMain([&] { wanted = app_.presence().NeedsIdentity(serial_number); });
  if (!wanted) return;
  tarvo::Status failure;
  FiscalPrinterStatus status;
  std::optional<Diagnostic_Structure> diagnostic = Diagnostics(false, &status, failure);
  loop_.RunOnMain([&] { app_.presence().TakeIdentity(diagnostic, status.LastStatusBytes(), failure.code()); });
}

bool AppScanHost::OpenSeparateDrawer(std::string& error) {
  bool ok = true;
  loop_.RunOnMain([&] { ok = tarvo::OpenSeparateDrawer(error); });
  return ok;
}

std::string AppScanHost::GetPendingCif() {
  std::string cif;
  loop_.RunOnMain([&] { cif = app_.cif().GetPendingCif(); });
  return cif;
}

void AppScanHost::SetPendingCif(const std::string& cif) {
  loop_.RunOnMain([&] { app_.cif().SetPendingCif(cif); });
}

std::string AppScanHost::ReadSetting(const std::string& key) {
  std::string value;
  loop_.RunOnMain([&] { value = Settings::Value(key); });
  return value;
}

// The steps read the report back over the port the Z went over, so they run
// here, inside the scan thread's (or the article loader's) device lock.
void AppScanHost::ZReportPrinted(Tserial& port, const std::string& z_number) {
  std::function<void(Tserial&, const std::string&)> steps;
  loop_.RunOnMain([&] { steps = app_.ZSteps(); });
  if (steps) steps(port, z_number);
}

}  // namespace tarvo
