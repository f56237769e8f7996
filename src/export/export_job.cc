/*
 * Runs an export's two device steps on worker threads and brings their ends back to the main loop.
 * Check starts the check command, and OnCheckEnd turns the answer's Code into a Found value.
 * Export starts the export thread and passes its progress and its end through. ExportMonth chains
 * the two and exports only after a kReports answer. running_ is set when each step starts and
 * cleared before its done runs. Every handler holds a weak_ptr to alive_, so an end that arrives
 * after the job is gone does nothing.
 */
#include "export/export_job.h"

#include "common/main_loop.h"
#include "common/text.h"
#include "device/command_thread.h"
#include "export/xml_export_thread.h"

namespace tarvo {

std::string NoReportsText(const ExportRequest& request) {
  return "Nu exista rapoarte Z pentru " + request.PeriodDescription() +
         ", prin urmare nu exista fisiere XML de exportat.";
}

ExportRequest MonthRequest(int month, int year) {
  ExportRequest request;
  request.mode = ExportMode::kMonth;
  request.first = std::to_string(month);
  request.second = std::to_string(year);
  return request;
}

ExportJob::ExportJob(MainLoop& loop) : loop_(loop) {}

// Dropping alive_ first expires the handlers' weak pointers, so ends still queued after this point
// never touch the freed job.
ExportJob::~ExportJob() { alive_.reset(); }

void ExportJob::Check(const ExportRequest& request, CheckDone done) {
  running_ = true;
  auto check = Thread_Command_Execution::Create(request.CheckCommandText(), &loop_);
  std::weak_ptr<bool> alive = alive_;
  check->SetTerminationHandler([this, alive, done = std::move(done)](Thread_Command_Execution& ended) {
    if (!alive.expired()) OnCheckEnd(ended, done);
  });
  check->Start();
}

// The device answers "P" when the period holds a Z report and "E" when not.
void ExportJob::OnCheckEnd(Thread_Command_Execution& thread, const CheckDone& done) {
  running_ = false;
  if (!thread.Success()) {
    done(Found::kFailed, thread.Error());
    return;
  }
  // A success with no results gives an empty answer, which then fails the Code lookup below.
  CommandParameterList answer = thread.Results().empty() ? CommandParameterList{} : thread.Results().back();
  std::string lookup_error;
  if (answer.ParameterWithName("Code", lookup_error) == nullptr) {
    // When the lookup gives no reason, the missing name itself is shown.
    if (lookup_error.empty()) lookup_error = "Code";
    done(Found::kFailed, "Raspuns invalid la verificarea rapoartelor Z: " + lookup_error);
    return;
  }
  const std::string code = Trim(answer.ValueOf("Code"));
  if (code == "E") {
    done(Found::kNoReports, "");
  } else if (code == "P") {
    done(Found::kReports, "");
  } else {
    done(Found::kFailed, "Nu s-a putut verifica existenta rapoartelor Z. Raspuns: " + code);
  }
}

void ExportJob::Export(const ExportRequest& request, const std::string& folder,
                       std::function<void(int percent)> progress, ExportDone done) {
  running_ = true;
  auto thread = Xml_Export_Thread::Create(&loop_, request, folder);
  std::weak_ptr<bool> alive = alive_;
  thread->SetProgressHandler([alive, progress = std::move(progress)](int percent) {
    if (!alive.expired() && progress) progress(percent);
  });
  thread->SetTerminationHandler([this, alive, done = std::move(done)](Xml_Export_Thread& ended) {
    if (alive.expired()) return;
    running_ = false;
    done(ended.Success(), ended.Error());
  });
  thread->Start();
}

void ExportJob::ExportMonth(int month, int year, const std::string& folder, MonthDone done) {
  const ExportRequest request = MonthRequest(month, year);
  // The lambda copies request, folder and done, because it runs after ExportMonth has returned.
  Check(request, [this, request, folder, done](Found found, const std::string& error) {
    switch (found) {
      case Found::kNoReports:
        done(Outcome::kNoReports, "");
        return;
      case Found::kFailed:
        done(Outcome::kCheckFailed, error);
        return;
      case Found::kReports:
        break;
    }
    // OnCheckEnd cleared running_ just before this call, and Export sets it again, so the owner
    // never sees the job idle between the steps. No progress handler is passed.
    Export(request, folder, nullptr, [done](bool success, const std::string& export_error) {
      done(success ? Outcome::kExported : Outcome::kExportFailed, export_error);
    });
  });
}

}  // namespace tarvo
