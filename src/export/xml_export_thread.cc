/*
 * Runs one XML export on a DeviceWorker. The constructor takes the port, its speed and the library
 * path from the settings, and WorkUnderLock opens the library once, then repeats Attempt up to
 * kAttempts times with kPause between tries. success_ and error_ carry the outcome: error_ holds
 * the text of the latest failed step and is cleared once a report succeeds. After a successful
 * report, RenameLongestP7b gives the register its fixed name.
 */
#include "export/xml_export_thread.h"

#include <filesystem>
#include <thread>

#include "common/text.h"
#include "config/log.h"
#include "config/setting_keys.h"
#include "config/setting_readers.h"
#include "config/settings.h"
#include "export/export_library.h"

namespace tarvo {

namespace fs = std::filesystem;

std::shared_ptr<Xml_Export_Thread> Xml_Export_Thread::Create(MainLoop* main_loop, const ExportRequest& request,
                                                             const std::string& folder) {
  return std::shared_ptr<Xml_Export_Thread>(new Xml_Export_Thread(main_loop, request, folder));
}

Xml_Export_Thread::Xml_Export_Thread(MainLoop* main_loop, const ExportRequest& request, const std::string& folder)
    : DeviceWorker(main_loop), request_(request), folder_(folder) {
  // The settings are read here, at creation, so changing them after Create does not affect this
  // run.
  const DeviceLinkSettings link = ReadDeviceLink();
  port_name_ = link.port_name;
  speed_ = link.speed;
  library_path_ = Settings::Value(setting_key::kExportLibrary, "");
}

void Xml_Export_Thread::WorkUnderLock() {
  // The handler is copied into the queued lambda, so the call does not depend on this object's
  // members when it runs.
  if (on_progress_) Deliver([handler = on_progress_] { handler(0); });
  std::string error;
  auto library = ExportLibrary::Open(library_path_, error);
  if (!library) {
    // Retrying cannot make a missing library appear: say so at once.
    error_ = "Eroare Initializare Export XML Daisy. \n\nMesaj Eroare: " + error;
    return;
  }
  // The first attempt starts at once. With 3 attempts and a 10 s pause, a run that fails every
  // time takes at least 20 s.
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(kPause);
    if (Attempt(*library)) return;
  }
}

bool Xml_Export_Thread::Attempt(ExportLibrary& library) {
  const int ready = library.InitDevice(port_name_, speed_);
  // Only 1 counts as a ready device. Any other value goes into the message along with the
  // library's status text.
  if (ready != 1) {
    error_ = "Eroare Initializare Export XML Daisy (" + std::to_string(ready) +
             "). \n\nMesaj Eroare: " + library.StatusText();
    return false;
  }
  const int result = library.FmReport(request_.LibraryArguments(folder_));
  if (result == 1) {
    success_ = true;
    error_.clear();
    std::string rename_error;
    // The files are written; a failed rename is for the log, not a failed export.
    if (!RenameLongestP7b(folder_, rename_error)) {
      LogError("Xml_Export_Thread | Perioada_raportare.p7b: " + rename_error);
    }
    return true;
  }
  error_ = "Eroare export XML Daisy (" + std::to_string(result) + "). \n\nMesaj Eroare: " + library.StatusText() +
           " \nTarvo Daisy a facut " + std::to_string(kAttempts) + " incercari. ";
  // Only -205 adds the hint about Z reports. Every other failure code keeps the plain text.
  if (result == -205) error_ += "\n\nEste posibil sa nu existe rapoare Z listate in perioada solicitata.";
  return false;
}

// The longest filename wins, and a tie keeps the first name met in directory order. For example,
// Z_1.p7b (7 chars), Z_12.p7b (8) and Registru_perioada.p7b (21) give Registru_perioada.p7b.
bool Xml_Export_Thread::RenameLongestP7b(const std::string& folder, std::string& error) {
  std::error_code ec;
  fs::path longest;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    // The extension comparison is case-sensitive, so a file ending in ".P7B" is not considered.
    if (!entry.is_regular_file(ec) || entry.path().extension() != ".p7b") continue;
    if (entry.path().filename().string().size() > longest.filename().string().size()) longest = entry.path();
  }
  if (ec) {
    error = ec.message();
    return false;
  }
  if (longest.empty()) return true;
  // std::filesystem::rename replaces an existing file of the register's name.
  fs::rename(longest, fs::path(folder) / kRegisterName, ec);
  if (ec) {
    error = ec.message();
    return false;
  }
  return true;
}

}  // namespace tarvo
