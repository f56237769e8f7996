// ExportJob: a fiscal-memory export's device work, as the export window and
// the automatic monthly export both run it. The device is first asked
// whether the request's period holds a Z report (the check command on a
// command thread); when it does, the export library writes the signed files
// into a folder (Xml_Export_Thread). The window puts the operator's choice
// of a folder between the two steps; ExportMonth runs them one after the
// other for a month and a folder known beforehand.
//
// Thread contract: owned on the main loop's thread; every method, and the
// destructor, runs there. The device work runs on those workers under the
// device lock; the progress and the ends come back as calls queued to the
// main loop, which do nothing once the job is gone. One step at a time: the
// owner starts a step only while Running() is false.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "export/export_request.h"

namespace tarvo {

class MainLoop;
class Thread_Command_Execution;

// "Nu exista rapoarte Z pentru <period>, prin urmare nu exista fisiere XML de exportat."
std::string NoReportsText(const ExportRequest& request);
// The request of the window's "Export lunar" page for a month.
ExportRequest MonthRequest(int month, int year);

class ExportJob {
 public:
  // What the device said of the period: Z reports, none, or no usable
  // answer (the error says why).
  enum class Found { kReports, kNoReports, kFailed };
  using CheckDone = std::function<void(Found found, const std::string& error)>;
  using ExportDone = std::function<void(bool success, const std::string& error)>;
  // A month's export from its check to its files.
  enum class Outcome { kExported, kNoReports, kCheckFailed, kExportFailed };
  using MonthDone = std::function<void(Outcome outcome, const std::string& error)>;

  explicit ExportJob(MainLoop& loop);
  ~ExportJob();
  ExportJob(const ExportJob&) = delete;
  ExportJob& operator=(const ExportJob&) = delete;

  void Check(const ExportRequest& request, CheckDone done);
  // `progress` hears the percentages as they come (it may be empty).
  void Export(const ExportRequest& request, const std::string& folder, std::function<void(int percent)> progress,
              ExportDone done);
  // The check, then, when the month has Z reports, the export into `folder`.
  void ExportMonth(int month, int year, const std::string& folder, MonthDone done);

  // From a step's start until its `done` has been called.
  bool Running() const { return running_; }

 private:
  void OnCheckEnd(Thread_Command_Execution& thread, const CheckDone& done);

  MainLoop& loop_;
  bool running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvo
