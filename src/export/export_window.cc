/*
 * Holds the export window's state and walks one manual export through its steps. PressStart stores
 * a request built from the current page and asks the job to check for Z reports. OnCheckEnd either
 * ends with a message or opens the folder choice. ChooseFolder prepares the export folder and
 * starts the export, OnExportEnd starts the PDF step, and FinishManualSuccess packs the signed
 * files into a ZIP before handing over to the final window. running_ stays set from PressStart
 * until a step calls LeaveRunning, and every input setter refuses while it is set.
 */
#include "export/export_window.h"

#include <algorithm>
#include <filesystem>

#include "common/folder_choice.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "common/today.h"
#include "export/export_files.h"
#include "export/generate_pdf.h"
#include "operations/reports_window.h"

namespace tarvo {

namespace {

namespace fs = std::filesystem;
using std::chrono::year_month_day;

const char* const kRunningText = "Exportul este in curs";

// Gives true for empty text, so callers must test emptiness on their own.
bool AllDigits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// An empty today function falls back to ProgramToday, so a caller can inject a fixed date or pass
// none.
TFormaExportXML::TFormaExportXML(MainLoop& loop, ExportWindowHost host, std::string home, Today today)
    : loop_(loop), host_(std::move(host)), home_(std::move(home)), today_(std::move(today)), job_(loop) {
  if (!today_) today_ = ProgramToday;
}

// Resetting alive_ expires the weak copy held by a pending PDF completion, so an end that arrives
// after destruction returns without touching the window.
TFormaExportXML::~TFormaExportXML() { alive_.reset(); }

// A second Show on an open window keeps its state. A fresh opening proposes the previous month
// through year_month arithmetic, so 15 January 2026 rolls back to December 2025.
void TFormaExportXML::Show() {
  if (shown_) return;
  choosing_folder_ = false;
  page_ = "lunar";
  const year_month_day today = today_();
  const auto previous = std::chrono::year_month{today.year(), today.month()} - std::chrono::months{1};
  month_ = static_cast<int>(static_cast<unsigned>(previous.month()));
  year_ = static_cast<int>(previous.year());
  SetDatesFromMonth();
  progress_ = 0;
  shown_ = true;
}

bool TFormaExportXML::PressExit() {
  if (running_) return false;
  shown_ = false;
  return true;
}

// Keeps the date fields in step with the month spins: February 2024 gives 1 to 29 February.
// SetMonth has already limited the month to 1..12.
void TFormaExportXML::SetDatesFromMonth() {
  using namespace std::chrono;
  const year_month ym{std::chrono::year{year_}, std::chrono::month{static_cast<unsigned>(month_)}};
  from_ = year_month_day{ym / day{1}};
  to_ = year_month_day{year_month_day_last{ym / last}};
}

// The common guard of the inputs: while an export runs, it fills error with kRunningText and tells
// the caller to stop.
bool TFormaExportXML::RefuseWhileRunning(std::string& error) const {
  if (!running_) return false;
  error = kRunningText;
  return true;
}

bool TFormaExportXML::SelectPage(const std::string& page, std::string& error) {
  if (RefuseWhileRunning(error)) return false;
  if (page != "lunar" && page != "data" && page != "dupanrz") {
    error = "Pagina necunoscuta: " + page;
    return false;
  }
  page_ = page;
  return true;
}

bool TFormaExportXML::SetMonth(int month, std::string& error) {
  if (RefuseWhileRunning(error)) return false;
  if (month < 1 || month > 12) {
    error = "Luna invalida: " + std::to_string(month);
    return false;
  }
  month_ = month;
  SetDatesFromMonth();
  return true;
}

bool TFormaExportXML::SetYear(int year, std::string& error) {
  if (RefuseWhileRunning(error)) return false;
  if (year < kMinYear || year > kMaxYear) {
    error = "An invalid: " + std::to_string(year);
    return false;
  }
  year_ = year;
  SetDatesFromMonth();
  return true;
}

// The dates page's bounds are edited apart from the month spins; a later SetMonth or SetYear
// overwrites them.
bool TFormaExportXML::SetFromDate(const std::string& shown_date, std::string& error) {
  if (RefuseWhileRunning(error)) return false;
  if (!TFormaRapoarte::ParseShownDate(shown_date, from_)) {
    error = "Data invalida: " + shown_date;
    return false;
  }
  return true;
}

bool TFormaExportXML::SetToDate(const std::string& shown_date, std::string& error) {
  if (RefuseWhileRunning(error)) return false;
  if (!TFormaRapoarte::ParseShownDate(shown_date, to_)) {
    error = "Data invalida: " + shown_date;
    return false;
  }
  return true;
}

// Only the characters are checked, so a long value such as "1234567" passes here and is left for
// the device check to refuse.
bool TFormaExportXML::SetZFirst(const std::string& text, std::string& error) {
  if (RefuseWhileRunning(error)) return false;
  if (text.empty() || !AllDigits(text)) {
    error = "Numarul Z poate contine doar cifre";
    return false;
  }
  z_first_ = text;
  return true;
}

bool TFormaExportXML::SetZLast(const std::string& text, std::string& error) {
  if (RefuseWhileRunning(error)) return false;
  if (text.empty() || !AllDigits(text)) {
    error = "Numarul Z poate contine doar cifre";
    return false;
  }
  z_last_ = text;
  return true;
}

// Dates become device text and Z numbers pass as typed. Any page other than "data" and "dupanrz"
// falls back to the month request built from month_ and year_.
ExportRequest TFormaExportXML::Request() const {
  ExportRequest request;
  if (page_ == "data") {
    request.mode = ExportMode::kDates;
    request.first = TFormaRapoarte::DeviceDate(from_);
    request.second = TFormaRapoarte::DeviceDate(to_);
  } else if (page_ == "dupanrz") {
    request.mode = ExportMode::kZRange;
    request.first = z_first_;
    request.second = z_last_;
  } else {
    request = MonthRequest(month_, year_);
  }
  return request;
}

// Keeping the request in request_ makes the check, the export name and the export itself use the
// same values.
bool TFormaExportXML::PressStart(std::string& error) {
  if (RefuseWhileRunning(error)) return false;
  request_ = Request();
  running_ = true;
  progress_ = 0;
  job_.Check(request_, [this](ExportJob::Found found, const std::string& check_error) {
    OnCheckEnd(found, check_error);
  });
  return true;
}

// Both a failed check and a check with no reports leave the running state. Only kReports goes on,
// setting the export's name and waiting for a destination.
void TFormaExportXML::OnCheckEnd(ExportJob::Found found, const std::string& error) {
  switch (found) {
    case ExportJob::Found::kFailed:
      ErrorPath(error);
      return;
    case ExportJob::Found::kNoReports:
      LeaveRunning();
      host_.information(kTitle, NoReportsText(request_));
      return;
    case ExportJob::Found::kReports:
      break;
  }
  export_name_ = request_.ExportName();
  choosing_folder_ = true;
}

std::string TFormaExportXML::DefaultDestination() const { return (fs::path(home_) / "Exporturi").string(); }

// Answers only while a destination is awaited, and clears that flag first, so a second answer is
// refused. A preparation failure still returns true, because the answer was taken and the error
// went to the host.
bool TFormaExportXML::ChooseFolder(const std::string& parent, std::string& error) {
  if (!choosing_folder_) {
    error = "Nu se asteapta alegerea unui folder";
    return false;
  }
  choosing_folder_ = false;
  std::string prepare_error;
  std::error_code ec;
  // The default destination may not exist yet: it is the program's own.
  if (parent == DefaultDestination()) fs::create_directories(parent, ec);
  // The error_code keeps a failed creation from throwing here.
  if (!PrepareExportFolder(parent, export_name_, export_folder_, prepare_error)) {
    LeaveRunning();
    host_.error(kTitle, prepare_error);
    return true;
  }
  StartExportThread();
  return true;
}

// Does nothing unless a destination is awaited; otherwise it ends the run without any message.
void TFormaExportXML::CancelFolder() {
  if (!choosing_folder_) return;
  choosing_folder_ = false;
  LeaveRunning();
}

// Progress goes into progress_ for View to show, and the export's end goes to OnExportEnd.
void TFormaExportXML::StartExportThread() {
  job_.Export(
      request_, export_folder_, [this](int percent) { progress_ = percent; },
      [this](bool success, const std::string& error) { OnExportEnd(success, error); });
}

// Success moves on to the PDF step with running_ still set; a failure ends the run and shows the
// error.
void TFormaExportXML::OnExportEnd(bool success, const std::string& error) {
  if (!success) {
    LeaveRunning();
    host_.error(kTitle, error);
    return;
  }
  StartPdf();
}

// The tool may take up to 40 s: it runs on a worker while the window stays
// running, so neither a second export nor "Iesire" can pull the folder away.
void TFormaExportXML::StartPdf() {
  making_pdf_ = true;
  // done captures this, so the weak copy is what lets a late completion notice that the window is
  // already gone.
  std::weak_ptr<bool> alive = alive_;
  auto done = [this, alive](bool success, const std::string& error) {
    if (alive.expired()) return;
    making_pdf_ = false;
    LeaveRunning();
    FinishManualSuccess(success, error);
  };
  // A PDF step supplied by the host replaces the worker; the tests use it to end the step by hand.
  if (host_.generate_pdf) {
    host_.generate_pdf(export_folder_, done);
    return;
  }
  auto worker = GeneratePdfThread::Create(&loop_, home_, export_folder_);
  // The handler copies done, so the worker's end runs the same guarded completion.
  worker->SetTerminationHandler([done](GeneratePdfThread& ended) { done(ended.Success(), ended.Error()); });
  worker->Start();
}

// A PDF failure is logged and shown, but the ZIP is still made. The window closes into the final
// window only when both steps succeed; otherwise it stays open and idle.
void TFormaExportXML::FinishManualSuccess(bool pdf_ok, const std::string& pdf_error) {
  bool ok = true;
  if (!pdf_ok) {
    host_.log_error("Eroare GeneratePDF Daisy: " + pdf_error);
    host_.error(kTitle, "Eroare la generarea PDF-ului:\n" + pdf_error);
    ok = false;
  }
  std::string zip_error;
  if (!MoveP7bIntoZip(export_folder_, export_name_ + ".zip", zip_error)) {
    host_.error(kTitle, "Eroare la crearea arhivei ZIP:\n" + zip_error);
    ok = false;
  }
  if (!ok) return;
  if (host_.final_window) host_.final_window(export_folder_, export_name_);
  shown_ = false;
}

void TFormaExportXML::ErrorPath(const std::string& text) {
  LeaveRunning();
  host_.error(kTitle, text);
}

// Clearing both flags re-enables the inputs, Start and Exit, and withdraws any open folder choice.
void TFormaExportXML::LeaveRunning() {
  running_ = false;
  choosing_folder_ = false;
}

// Sub-folders are listed only while a destination is awaited, so an idle view does not scan the
// folder.
ExportView TFormaExportXML::View() const {
  ExportView view;
  view.shown = shown_;
  view.running = running_;
  view.mode_enabled = !running_;
  view.page = page_;
  view.month = month_;
  view.year = year_;
  view.from = TFormaRapoarte::ShownDate(from_);
  view.to = TFormaRapoarte::ShownDate(to_);
  view.z_first = z_first_;
  view.z_last = z_last_;
  view.progress = progress_;
  view.making_pdf = making_pdf_;
  view.choosing_folder = choosing_folder_;
  view.folder_title = "Unde va fi salvat exportul";
  view.folder_default = DefaultDestination();
  if (choosing_folder_) view.folder_choices = SubFolders(view.folder_default);
  return view;
}

}  // namespace tarvo
