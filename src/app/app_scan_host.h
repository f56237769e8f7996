// The application's side of the scan loop's reports: every call is handed to
// the main loop and waited for, so the scan thread never touches application
// state itself.
//
// Thread contract: called from the scan thread (and the article loader); each
// method runs its work on the main thread through MainLoop::RunOnMain, but
// the device work of IdentifyDevice and ZReportPrinted runs on the calling
// thread, which holds the device lock.
#pragma once

#include "receipt/scan_host.h"

namespace tarvo {

class App;
class MainLoop;

class AppScanHost : public ScanHost {
 public:
  AppScanHost(App& app, MainLoop& loop) : app_(app), loop_(loop) {}

  void Notify(const std::string& text, const std::string& title, NotificationKind kind) override;
  void Status(const std::string& text, StatusKind kind) override;
  void SetConnectionState(ConnectionState state) override;
  void SetInitialised(bool initialised) override;
  void RefreshDeviceStatus(const std::string& status_bytes) override;
  bool WindowMinimised() override;
  void IdentifyDevice(const std::string& serial_number) override;
  bool OpenSeparateDrawer(std::string& error) override;
  std::string GetPendingCif() override;
  void SetPendingCif(const std::string& cif) override;
  std::string ReadSetting(const std::string& key) override;
  void ZReportPrinted(Tserial& port, const std::string& z_number) override;

 private:
  App& app_;
  MainLoop& loop_;
};

}  // namespace tarvo
