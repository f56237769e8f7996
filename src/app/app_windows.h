// What the core asks of the console's windows and panels, which are made
// above it (app/windows/console_windows) and attach themselves to it: these
// are the only calls from the core up to them. A core without windows (a
// test of the core alone) runs as one whose console is never opened.
//
// Thread contract: every call runs on the main loop's thread.
#pragma once

#include <chrono>

namespace tarvo {

class AppWindows {
 public:
  virtual ~AppWindows() = default;

  // During the core's start-up, once the settings and the recipients are
  // loaded and before the HTTP service starts.
  virtual void Start() = 0;
  // At the end, before the main loop stops: open dialogs are closed.
  virtual void Stop() = 0;
  // A console page asked for its state or an action (its heartbeat) after
  // none had for a while: a new showing of the console.
  virtual void ConsoleShown(std::chrono::steady_clock::time_point now) = 0;
  // At the end, first of all: requests to the update service and downloads
  // are cancelled, so nothing waits for a folder a download would fill.
  virtual void StopRequests() = 0;
  // The resident driver has stopped so that the auto-detect dialog may open.
  virtual void OpenAutoDetect() = 0;
  // "Golire articole din casa" owns the device until it has ended.
  virtual bool DeviceMaintenanceRunning() const = 0;
  // "Export XML" is open or exporting: the automatic monthly export waits.
  virtual bool ExportWindowInUse() const = 0;
};

}  // namespace tarvo
