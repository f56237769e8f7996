#include "app/app_scan_host.h"

#include "app/app.h"
#include "common/main_loop.h"
#include "config/settings.h"

namespace tarvo {

void AppScanHost::Notify(const std::string& text, const std::string& title, NotificationKind kind) {
  loop_.RunOnMain([&] { app_.ShowTrayBalloon(text, title, static_cast<int>(kind)); });
}

void AppScanHost::Status(const std::string& text, StatusKind kind) {
  loop_.RunOnMain([&] { app_.AddJournalLine(app_.PortTitle(), text, static_cast<int>(kind)); });
}

void AppScanHost::SetConnectionState(ConnectionState state) {
  loop_.RunOnMain([&] { app_.SetConnectionPanel(static_cast<int>(state)); });
}

void AppScanHost::SetInitialised(bool initialised) {
  loop_.RunOnMain([&] { app_.SetScanLoopInitialised(initialised); });
}

void AppScanHost::RefreshDeviceStatus(const std::string& status_bytes) {
  loop_.RunOnMain([&] { app_.RefreshDeviceStatus(status_bytes); });
}

bool AppScanHost::WindowMinimised() {
  bool minimised = true;
  loop_.RunOnMain([&] { minimised = !app_.ConsoleVisible(); });
  return minimised;
}

void AppScanHost::IdentifyDevice(const std::string& serial_number) {
  loop_.RunOnMain([&] { app_.IdentifyDeviceOnce(serial_number); });
}

bool AppScanHost::OpenSeparateDrawer(std::string& error) {
  bool ok = true;
  loop_.RunOnMain([&] { ok = app_.OpenSeparateDrawer(error); });
  return ok;
}

std::string AppScanHost::GetPendingCif() {
  std::string cif;
  loop_.RunOnMain([&] { cif = app_.GetPendingCif(); });
  return cif;
}

void AppScanHost::SetPendingCif(const std::string& cif) {
  loop_.RunOnMain([&] { app_.SetPendingCif(cif); });
}

std::string AppScanHost::ReadSetting(const std::string& key) {
  std::string value;
  loop_.RunOnMain([&] { value = Settings::Value(key); });
  return value;
}

}  // namespace tarvo
