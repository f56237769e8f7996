// The fiscal-memory export library: a shared library from the device maker
// (or the simulator's stand-in) that, given the port, the period and a
// folder, writes the device-signed export files. Four C calls make its whole
// interface; it is opened with dlopen on first use from the path in the
// setting ExportLibrary (which only the administrator writes) and stays
// loaded for the program's life.
//
// Thread contract: Open may be called from any thread (the cache has its own
// lock). The library's calls keep a "last status" per library, so one export
// at a time calls them, under the device lock.
#pragma once

#include <memory>
#include <string>

extern "C" {
// CpdExInitDevice(country, port, baud, 0, 0): 1 when the device is ready.
typedef int (*CpdExInitDeviceFn)(const char* country, const char* port, int baud, int reserved1, int reserved2);
// CpdExFmReport(2, 0, 0, start ddMMyy, stop ddMMyy, first Z, last Z, month,
// year, folder, 0): 1 when the files are written; absent texts are null and
// unused integers -1.
typedef int (*CpdExFmReportFn)(int kind, int reserved1, int reserved2, const char* start_date, const char* stop_date,
                               int first_z, int last_z, int month, int year, const char* folder, int reserved3);
// The caller passes the address of a pointer to a zeroed buffer of `size`.
typedef int (*CpdExGetLastStatusFn)(char** text, int size);
typedef int (*CpdExGetLastStatusBytesFn)(unsigned char** bytes, int size);
}

namespace tarvo {

// The arguments of one CpdExFmReport call: texts empty stand for absent.
struct FmReportArguments {
  std::string start_date, stop_date;
  int first_z = -1, last_z = -1;
  int month = -1, year = -1;
  std::string folder;
};

class ExportLibrary {
 public:
  static constexpr int kStatusTextSize = 2048;
  static constexpr int kStatusBytesSize = 128;

  // The library at `path`, opened on its first use and kept. Fails at once
  // (null, error) when the path is empty, the file breaks the rule of
  // CheckTrustedFile (owned by root or this user, nothing on its way writable
  // by others), it cannot be loaded or one of the four calls is missing.
  static std::shared_ptr<ExportLibrary> Open(const std::string& path, std::string& error);

  int InitDevice(const std::string& port, int baud);
  int FmReport(const FmReportArguments& arguments);
  // "Status: " and the library's last status text (the status bytes are
  // asked for too, as the library expects, and not used).
  std::string StatusText();

  ~ExportLibrary();
  ExportLibrary(const ExportLibrary&) = delete;
  ExportLibrary& operator=(const ExportLibrary&) = delete;

 private:
  ExportLibrary() = default;

  void* handle_ = nullptr;
  CpdExInitDeviceFn init_device_ = nullptr;
  CpdExFmReportFn fm_report_ = nullptr;
  CpdExGetLastStatusFn last_status_ = nullptr;
  CpdExGetLastStatusBytesFn last_status_bytes_ = nullptr;
};

}  // namespace tarvo
