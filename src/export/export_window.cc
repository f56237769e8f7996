#include "export/export_window.h"

#include <algorithm>
#include <filesystem>

#include "common/folder_choice.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "common/today.h"
#include "device/command_thread.h"
#include "export/export_files.h"
#include "export/generate_pdf.h"
#include "export/xml_export_thread.h"
#include "operations/reports_window.h"

namespace tarvo {

namespace {

namespace fs = std::filesystem;
using std::chrono::year_month_day;

const char* const kRunningText = "Exportul este in curs";
const char* const kAutomaticTitle = "Tarvo Activat Export Automat XML";
const char* const kNoticeTitle = "Export XML";
constexpr int kInformationColour = 1, kSuccessColour = 4, kErrorColour = 5;
constexpr int kInformationIcon = 1, kErrorIcon = 3;

bool AllDigits(const std::string& text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

TFormaExportXML::TFormaExportXML(MainLoop& loop, ExportWindowHost host, std::string home, Today today)
    : loop_(loop), host_(std::move(host)), home_(std::move(home)), today_(std::move(today)) {
  if (!today_) today_ = ProgramToday;
}

TFormaExportXML::~TFormaExportXML() { alive_.reset(); }

void TFormaExportXML::Show() {
  if (shown_) return;
  automatic_ = false;
  mode_enabled_ = true;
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

void TFormaExportXML::SetDatesFromMonth() {
  using namespace std::chrono;
  const year_month ym{std::chrono::year{year_}, std::chrono::month{static_cast<unsigned>(month_)}};
  from_ = year_month_day{ym / day{1}};
  to_ = year_month_day{year_month_day_last{ym / last}};
}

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
    request.mode = ExportMode::kMonth;
    request.first = std::to_string(month_);
    request.second = std::to_string(year_);
  }
  return request;
}

void TFormaExportXML::PrepareAutomatic(int month, int year, const std::string& folder) {
  month_ = month;
  year_ = year;
  page_ = "lunar";
  SetDatesFromMonth();
  export_folder_ = folder;
  mode_enabled_ = false;
  automatic_ = true;
}

bool TFormaExportXML::PressStart(std::string& error) {
  if (RefuseWhileRunning(error)) return false;
  if (automatic_) {
    host_.notice(kAutomaticTitle, "Se verifica rapoartele Z pentru perioada selectata.", kInformationColour,
                 kInformationIcon);
  }
  request_ = Request();
  running_ = true;
  progress_ = 0;
  auto check = Thread_Command_Execution::Create(request_.CheckCommandText(), &loop_);
  std::weak_ptr<bool> alive = alive_;
  check->SetTerminationHandler([this, alive](Thread_Command_Execution& ended) {
    if (!alive.expired()) OnCheckEnd(ended);
  });
  check->Start();
  return true;
}

void TFormaExportXML::OnCheckEnd(Thread_Command_Execution& thread) {
  if (!thread.Success()) {
    ErrorPath(thread.Error());
    return;
  }
  CommandParameterList answer = thread.Results().empty() ? CommandParameterList{} : thread.Results().back();
  std::string lookup_error;
  CommandParameter* code_parameter = answer.ParameterWithName("Code", lookup_error);
  if (code_parameter == nullptr) {
    if (lookup_error.empty()) lookup_error = "Code";
    ErrorPath("Raspuns invalid la verificarea rapoartelor Z: " + lookup_error);
    return;
  }
  const std::string code = Trim(answer.ValueOf("Code"));
  if (code == "E") {
    const std::string text = "Nu exista rapoarte Z pentru " + request_.PeriodDescription() +
                             ", prin urmare nu exista fisiere XML de exportat.";
    LeaveRunning();
    if (!automatic_) {
      host_.information(kTitle, text);
      return;
    }
    host_.notice(kNoticeTitle, text, kSuccessColour, kInformationIcon);
    host_.automatic_no_reports(month_, year_);
    shown_ = false;
    return;
  }
  if (code != "P") {
    ErrorPath("Nu s-a putut verifica existenta rapoartelor Z. Raspuns: " + code);
    return;
  }
  export_name_ = request_.ExportName();
  if (automatic_) {
    StartExportThread();
    return;
  }
  choosing_folder_ = true;
}

std::string TFormaExportXML::DefaultDestination() const { return (fs::path(home_) / "Exporturi").string(); }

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
  if (!PrepareExportFolder(parent, export_name_, export_folder_, prepare_error)) {
    LeaveRunning();
    host_.error(kTitle, prepare_error);
    return true;
  }
  StartExportThread();
  return true;
}

void TFormaExportXML::CancelFolder() {
  if (!choosing_folder_) return;
  choosing_folder_ = false;
  LeaveRunning();
}

void TFormaExportXML::StartExportThread() {
  auto thread = Xml_Export_Thread::Create(&loop_, request_, export_folder_);
  std::weak_ptr<bool> alive = alive_;
  thread->SetProgressHandler([this, alive](int percent) {
    if (!alive.expired()) progress_ = percent;
  });
  thread->SetTerminationHandler([this, alive](Xml_Export_Thread& ended) {
    if (!alive.expired()) OnExportEnd(ended);
  });
  thread->Start();
}

void TFormaExportXML::OnExportEnd(Xml_Export_Thread& thread) {
  if (automatic_) {
    LeaveRunning();
    if (thread.Success()) {
      host_.notice(kNoticeTitle, "Export efectuat cu success", kSuccessColour, kInformationIcon);
      host_.automatic_success(month_, year_);
    } else {
      host_.notice(kNoticeTitle, "Eroare Export Automat XML:" + thread.Error(), kErrorColour, kErrorIcon);
      host_.automatic_failure(thread.Error());
    }
    return;
  }
  if (!thread.Success()) {
    LeaveRunning();
    host_.error(kTitle, thread.Error());
    return;
  }
  StartPdf();
}

// The tool may take up to 40 s: it runs on a worker while the window stays
// running, so neither a second export nor "Iesire" can pull the folder away.
void TFormaExportXML::StartPdf() {
  making_pdf_ = true;
  std::weak_ptr<bool> alive = alive_;
  auto done = [this, alive](bool success, const std::string& error) {
    if (alive.expired()) return;
    making_pdf_ = false;
    LeaveRunning();
    FinishManualSuccess(success, error);
  };
  if (host_.generate_pdf) {
    host_.generate_pdf(export_folder_, done);
    return;
  }
  auto worker = GeneratePdfThread::Create(&loop_, home_, export_folder_);
  worker->SetTerminationHandler([done](GeneratePdfThread& ended) { done(ended.Success(), ended.Error()); });
  worker->Start();
}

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
  if (!automatic_) {
    host_.error(kTitle, text);
    return;
  }
  host_.notice(kNoticeTitle, "Eroare Export Automat XML: " + text, kErrorColour, kErrorIcon);
  host_.automatic_failure(text);
}

void TFormaExportXML::LeaveRunning() {
  running_ = false;
  choosing_folder_ = false;
}

ExportView TFormaExportXML::View() const {
  ExportView view;
  view.shown = shown_;
  view.running = running_;
  view.automatic = automatic_;
  view.mode_enabled = mode_enabled_ && !running_;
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
