#include "export/export_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <vector>

#include "common/trusted_file.h"

namespace tarvo {

namespace {

const char* const kLoadPrefix = "Biblioteca de export XML nu poate fi incarcata";

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn& fn, std::string& error) {
  fn = reinterpret_cast<Fn>(::dlsym(handle, name));
  if (fn != nullptr) return true;
  error = std::string(kLoadPrefix) + ": lipseste functia " + name;
  return false;
}

const char* OrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

std::shared_ptr<ExportLibrary> ExportLibrary::Open(const std::string& path, std::string& error) {
  if (path.empty()) {
    error = std::string(kLoadPrefix) + ": setarea ExportLibrary este goala";
    return nullptr;
  }
  // A library stays loaded once opened: its code may still be on a stack
  // that a later export could not see, and dlclose gains nothing here.
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<ExportLibrary>> opened;
  std::lock_guard lock(mutex);
  auto found = opened.find(path);
  if (found != opened.end()) return found->second;

  // Loading runs the library's code with the program's rights: only a file
  // that nobody but root or this user can have placed or changed is loaded,
  // and the very file that was checked.
  std::string resolved, refusal;
  if (!CheckTrustedFile(path, resolved, refusal)) {
    error = std::string(kLoadPrefix) + " (" + path + "): " + refusal;
    return nullptr;
  }
  std::shared_ptr<ExportLibrary> library(new ExportLibrary);
  library->handle_ = ::dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library->handle_ == nullptr) {
    const char* reason = ::dlerror();
    error = std::string(kLoadPrefix) + " (" + path + "): " + (reason ? reason : "motiv necunoscut");
    return nullptr;
  }
  if (!Resolve(library->handle_, "CpdExInitDevice", library->init_device_, error) ||
      !Resolve(library->handle_, "CpdExFmReport", library->fm_report_, error) ||
      !Resolve(library->handle_, "CpdExGetLastStatus", library->last_status_, error) ||
      !Resolve(library->handle_, "CpdExGetLastStatusBytes", library->last_status_bytes_, error)) {
    error += " (" + path + ")";
    return nullptr;
  }
  opened[path] = library;
  return library;
}

ExportLibrary::~ExportLibrary() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

int ExportLibrary::InitDevice(const std::string& port, int baud) {
  return init_device_("Romania", port.c_str(), baud, 0, 0);
}

int ExportLibrary::FmReport(const FmReportArguments& a) {
  return fm_report_(2, 0, 0, OrNull(a.start_date), OrNull(a.stop_date), a.first_z, a.last_z, a.month, a.year,
                    OrNull(a.folder), 0);
}

std::string ExportLibrary::StatusText() {
  std::vector<char> text(kStatusTextSize, 0);
  std::vector<unsigned char> bytes(kStatusBytesSize, 0);
  char* text_pointer = text.data();
  unsigned char* bytes_pointer = bytes.data();
  last_status_(&text_pointer, kStatusTextSize);
  last_status_bytes_(&bytes_pointer, kStatusBytesSize);
  // The library may point us at its own text instead of filling ours.
  if (text_pointer == nullptr) return "Status: ";
  if (text_pointer == text.data()) text.back() = '\0';
  return std::string("Status: ") + text_pointer;
}

}  // namespace tarvo
