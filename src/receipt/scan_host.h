// What the scan loop and the receipt run need from the application around
// them: reports for the operator, the connection and initialised states, the
// window state, device identification, the cash drawer, the client code
// typed by the operator, the settings, and the steps after a Z report.
//
// Thread contract: every method is called from the scan thread (or the
// article loader it waits for). The host runs each call on its main thread
// and returns when it has been handled (a synchronous hand-over), so the
// scan thread never touches application state itself; ZReportPrinted is the
// exception, see there. Implementations must not call back into the scan
// loop from these methods.
#pragma once

#include <string>

namespace tarvo {

class Tserial;

// A balloon's icon.
enum class NotificationKind { kInformation = 1, kError = 3 };
// A journal line's colour: navy, blue, black (progress, such as the DUK
// updater's steps), green, red.
enum class StatusKind { kNotice = 1, kSending = 2, kPlain = 3, kInformation = 4, kError = 5 };
// The panel the connection area shows.
enum class ConnectionState { kUnknown = -1, kConnected = 0, kNotConfigured = 1, kPortFailed = 2, kUsbUnusable = 3 };

class ScanHost {
 public:
  virtual ~ScanHost() = default;

  // A balloon message for the operator.
  virtual void Notify(const std::string& text, const std::string& title, NotificationKind kind) = 0;
  // A line in the journal, titled with the configured port.
  virtual void Status(const std::string& text, StatusKind kind) = 0;
  virtual void SetConnectionState(ConnectionState state) = 0;
  virtual void SetInitialised(bool initialised) = 0;
  // The device's six status bytes changed.
  virtual void RefreshDeviceStatus(const std::string& status_bytes) = 0;
  // True while no console page is open.
  virtual bool WindowMinimised() = 0;
  // Called after a successful connection, with the port closed; returns at
  // once when the host already identified this device.
  virtual void IdentifyDevice(const std::string& serial_number) = 0;
  // Opens a separately connected cash drawer, if one is configured.
  virtual bool OpenSeparateDrawer(std::string& error) = 0;
  virtual std::string GetPendingCif() = 0;
  virtual void SetPendingCif(const std::string& cif) = 0;
  // The current text of a setting (read on the main thread).
  virtual std::string ReadSetting(const std::string& key) = 0;
  // A Z report ("69,1N") was printed, with this number (its nRep). The Z
  // steps run here, on the calling thread, which still holds the device
  // lock and the open port the Z went over: they read the report back over
  // it. They never fail the Z.
  virtual void ZReportPrinted(Tserial& port, const std::string& z_number) = 0;
};

}  // namespace tarvo
