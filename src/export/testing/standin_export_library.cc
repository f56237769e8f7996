// A stand-in export library for the driver's tests: it answers the four
// calls with results the test sets through StandinConfigure, counts them,
// and on success writes the files it was told to into the folder. Built
// once more without CpdExGetLastStatusBytes to show a library that lacks a
// call.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace {

std::mutex mutex;
int init_result = 1;
int report_result = 1;
std::string files;  // names separated by '|'
std::string status = "standin ready";
int init_calls = 0;
int report_calls = 0;
std::string last_arguments;

}  // namespace

extern "C" {

void StandinConfigure(int init, int report, const char* names) {
  std::lock_guard lock(mutex);
  init_result = init;
  report_result = report;
  files = names ? names : "";
  init_calls = report_calls = 0;
  last_arguments.clear();
}

int StandinInitCalls() { return init_calls; }
int StandinReportCalls() { return report_calls; }
const char* StandinLastArguments() { return last_arguments.c_str(); }

int CpdExInitDevice(const char* country, const char* port, int baud, int, int) {
  std::lock_guard lock(mutex);
  ++init_calls;
  status = std::string("init ") + (country ? country : "(null)") + " " + (port ? port : "(null)") + " " +
           std::to_string(baud);
  return init_result;
}

int CpdExFmReport(int kind, int, int, const char* start, const char* stop, int first_z, int last_z, int month,
                  int year, const char* folder, int) {
  std::lock_guard lock(mutex);
  ++report_calls;
  last_arguments = std::to_string(kind) + "|" + (start ? start : "null") + "|" + (stop ? stop : "null") + "|" +
                   std::to_string(first_z) + "|" + std::to_string(last_z) + "|" + std::to_string(month) + "|" +
                   std::to_string(year);
  status = "report " + std::to_string(report_result);
  if (report_result != 1 || folder == nullptr) return report_result;
  size_t start_at = 0;
  while (start_at < files.size()) {
    size_t bar = files.find('|', start_at);
    std::string name = files.substr(start_at, bar == std::string::npos ? std::string::npos : bar - start_at);
    if (FILE* out = std::fopen((std::string(folder) + "/" + name).c_str(), "wb")) {
      std::fputs(name.c_str(), out);
      std::fclose(out);
    }
    if (bar == std::string::npos) break;
    start_at = bar + 1;
  }
  return 1;
}

int CpdExGetLastStatus(char** text, int size) {
  std::lock_guard lock(mutex);
  if (text == nullptr || *text == nullptr || size <= 0) return 0;
  std::strncpy(*text, status.c_str(), static_cast<size_t>(size) - 1);
  return 1;
}

#ifndef STANDIN_WITHOUT_STATUS_BYTES
int CpdExGetLastStatusBytes(unsigned char** bytes, int size) {
  if (bytes == nullptr || *bytes == nullptr || size <= 0) return 0;
  (*bytes)[0] = 0x80;
  return 1;
}
#endif

}  // extern "C"
