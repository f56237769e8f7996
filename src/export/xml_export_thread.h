// Xml_Export_Thread: runs the export library for one request under the
// device lock, three attempts 10 s apart, and renames the period register
// (the .p7b with the longest name) to "Perioada_raportare.p7b".
//
// Thread contract: the owner sets the request and the handlers before
// Start(); after Start() the object belongs to its worker until the
// termination handler runs on the main loop, the only place that reads
// Success() and Error(). The progress handler is called on the main loop
// too (queued). The object keeps itself alive until its handler has run.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "device/device_worker.h"
#include "export/export_request.h"

namespace tarvo {

class Xml_Export_Thread : public DeviceWorker<Xml_Export_Thread> {
 public:
  static constexpr int kAttempts = 3;
  static constexpr std::chrono::seconds kPause{10};
  static constexpr const char* kRegisterName = "Perioada_raportare.p7b";

  // The port, its speed and the library path come from the settings.
  static std::shared_ptr<Xml_Export_Thread> Create(MainLoop* main_loop, const ExportRequest& request,
                                                   const std::string& folder);

  void SetProgressHandler(std::function<void(int percent)> handler) { on_progress_ = std::move(handler); }

  bool Success() const { return success_; }
  const std::string& Error() const { return error_; }
  const std::string& Folder() const { return folder_; }

  // Renames the .p7b with the longest name in `folder` to the register's
  // name; nothing when there is none. False and the reason when it fails.
  static bool RenameLongestP7b(const std::string& folder, std::string& error);

 private:
  friend class DeviceWorker<Xml_Export_Thread>;
  Xml_Export_Thread(MainLoop* main_loop, const ExportRequest& request, const std::string& folder);
  void WorkUnderLock();
  bool Attempt(class ExportLibrary& library);

  ExportRequest request_;
  std::string folder_;
  std::string port_name_;
  int speed_ = 0;
  std::string library_path_;
  std::function<void(int)> on_progress_;
  std::string error_;
  bool success_ = false;
};

}  // namespace tarvo
