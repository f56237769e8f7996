/*
 * Runs the automatic monthly XML export from a main-loop timer. Tick waits while device
 * maintenance runs or a started driver is not yet initialised, then retries pending Z steps. Once
 * the Z-operation marker file is older than the configured delay, Tick runs MonthlyCheck and
 * removes the marker. MonthlyCheck asks DueExportMonth for a month still to do, and
 * StartAutomaticExport empties the work folder and launches the export job. OnExportEnded then
 * builds an OutBox mail (with a PDF and a zip of the work folder when files were produced) or logs
 * the failure; running_ is held until each path ends.
 */
#include "app/monthly_export.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/app.h"
#include "app/app_windows.h"
#include "app/resident_driver.h"
#include "app/z_report_mail.h"
#include "app/z_report_steps.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "common/today.h"
#include "config/log.h"
#include "config/settings.h"
#include "export/export_files.h"
#include "export/generate_pdf.h"
#include "mail/outbox.h"
#include "mail/recipients.h"

namespace tarvo {

namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr const char* kPdfName = "A4200_De_Semnat.p7b.pdf";
constexpr const char* kStartTitle = "Tarvo Activat Export Automat XML";
constexpr const char* kNoticeTitle = "Export XML";

// The chrono year_month becomes the same "YYYYMM" key that PeriodKey writes into DateLastAutoXML.
std::string YearMonth(year_month ym) {
  return PeriodKey(static_cast<int>(static_cast<unsigned>(ym.month())), static_cast<int>(ym.year()));
}

std::string MailSubjectStart() { return Settings::Value("EMailSubject"); }

std::string MonthAndYear(int month, int year) { return std::to_string(month) + " " + std::to_string(year); }

// Whether the export left nothing in the work folder; false with the
// reason when the folder cannot be read, which is no proof of an empty month.
bool FolderIsEmpty(const fs::path& folder, bool& empty, std::string& error) {
  // The error_code form keeps a missing or unreadable folder from throwing; that case is reported,
  // not taken as empty.
  std::error_code ec;
  empty = fs::is_empty(folder, ec);
  if (!ec) return true;
  error = "Folderul " + folder.string() + " nu poate fi citit: " + ec.message();
  return false;
}

// The monthly export's mail folder with its destinations, made in OutBox.
bool MakeExportMail(int month, int year, fs::path& folder, fs::path& attachments, std::string& error) {
  const std::string name = DocumentMailName(DocumentMailKind::kMonthlyExport, PeriodKey(month, year));
  if (!CreateOutBoxFolderDocumentName(name, folder, attachments, error)) return false;
  // The folder is made first, and its destinations are then the monthly-export recipients.
  return WriteMonthlyExportDestinations(folder, TheRecipients().Addresses(RecipientKind::kMonthlyExport), error);
}

}  // namespace

// Year first, zero-padded: month 3 of 2024 gives "202403", so keys for different months never
// coincide as text.
std::string PeriodKey(int month, int year) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d", year, month);
  return text;
}

// Only the previous month is ever returned. On 2024-03-15, current is 202403 and previous is
// 202402. A trimmed DateLastAutoXML of "202402" or "202403" means nothing is due; anything else
// gives {2, 2024}. In January, chrono arithmetic makes previous December of the year before. With
// no ANAF export recipients nothing is ever due.
std::optional<ExportMonth> DueExportMonth(bool any_export_anaf, const std::string& date_last_auto_xml,
                                          year_month_day today) {
  if (!any_export_anaf) return std::nullopt;
  const year_month current = today.year() / today.month();
  const year_month previous = current - months{1};
  const std::string last = Trim(date_last_auto_xml);
  if (last == YearMonth(current) || last == YearMonth(previous)) return std::nullopt;
  return ExportMonth{static_cast<int>(static_cast<unsigned>(previous.month())), static_cast<int>(previous.year())};
}

// Blank text gives the default. Non-numeric text returns false and leaves minutes untouched.
// Negative values clamp to 0, so "-5" gives 0 and "10" gives 10.
bool ParseZOperationsDelay(const std::string& text, int& minutes) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) {
    minutes = MonthlyExport::kDefaultDelayMinutes;
    return true;
  }
  int value = 0;
  if (!ParseInt32(trimmed, value)) return false;
  minutes = value < 0 ? 0 : value;
  return true;
}

MonthlyExport::MonthlyExport(App& app, ZReportSteps& z_steps) : app_(app), z_steps_(z_steps), job_(app.loop()) {}

// Tick then runs every kInterval on the main loop.
void MonthlyExport::Start() { timer_ = app_.loop().AddTimer(kInterval, [this] { Tick(); }); }

int MonthlyExport::DelayMinutes() const {
  const std::string text = Settings::Value("ZOperationsMinutesDelay", "4");
  int minutes = kDefaultDelayMinutes;
  // Text that will not parse is logged and replaced by kDefaultDelayMinutes, not by the settings
  // fallback "4".
  if (!ParseZOperationsDelay(text, minutes)) {
    LogError("TimerExportMailAnafTimer: '" + text + "' is not a valid integer value");
    minutes = kDefaultDelayMinutes;
  }
  return minutes;
}

void MonthlyExport::Tick() {
  // The article clearing owns the device (and deletes the marker itself), and
  // a started driver readies the device before anything else may use it.
  AppWindows* windows = app_.windows();
  if (windows != nullptr && windows->DeviceMaintenanceRunning()) return;
  if (app_.driver().IsDriverStarted() && !app_.driver().ScanLoopInitialised()) return;
  // Pending Z steps are retried on every tick that passes the guards above, whether or not a
  // marker exists.
  z_steps_.RetryPending();
  const fs::path marker = ZOperationFile(app_.Home());
  std::error_code ec;
  const auto written = fs::last_write_time(marker, ec);
  // No marker, or no readable write time, means there is no Z operation to follow up this tick.
  if (ec) return;
  // With a delay of 4 and a marker written 3 minutes ago, this returns and the marker stays for a
  // later tick.
  if (fs::file_time_type::clock::now() < written + minutes{DelayMinutes()}) return;
  // The marker is removed after this check whether or not an export started, so one marker gives
  // one check.
  MonthlyCheck();
  // The number inside is not needed: the file's presence and age are the signal.
  fs::remove(marker, ec);
}

void MonthlyExport::MonthlyCheck() {
  // A check that arrives during a running export is not retried here; Tick still removes the
  // marker that caused it.
  if (running_) return;
  std::optional<ExportMonth> due =
      DueExportMonth(TheRecipients().AnyExportAnaf(), Settings::Value("DateLastAutoXML"), ProgramToday());
  if (!due) return;
  std::string error;
  // A busy export reports an empty error, so only "Error AutoXML" is logged.
  if (!StartAutomaticExport(due->month, due->year, error)) LogError("Error AutoXML" + error);
}

bool MonthlyExport::StartAutomaticExport(int month, int year, std::string& error) {
  fs::path work;
  if (!GetMailTempXmlFolder(work, error)) return false;
  std::error_code ec;
  // Earlier contents are discarded; a failed removal or recreation ends the start with the error
  // code's message.
  fs::remove_all(work, ec);
  if (!ec) fs::create_directories(work, ec);
  if (ec) {
    error = "ClearXMLTempFolder:" + ec.message();
    return false;
  }
  AppWindows* windows = app_.windows();
  // An open export window or a running job counts as busy. The error is cleared so that the caller
  // logs no reason.
  if ((windows != nullptr && windows->ExportWindowInUse()) || job_.Running()) {
    error.clear();
    return false;
  }
  // running_ is set before the job starts. Every outcome path clears it; the exported path clears
  // it only once the PDF step and the mail are done or abandoned.
  running_ = true;
  Notice(kStartTitle, "Se verifica rapoartele Z pentru perioada selectata.", StatusKind::kNotice,
         NotificationKind::kInformation);
  job_.ExportMonth(month, year, work.string(), [this, month, year](ExportJob::Outcome outcome, const std::string& text) {
    OnExportEnded(month, year, outcome, text);
  });
  return true;
}

// A journal line and a balloon together: nobody may have the console open.
void MonthlyExport::Notice(const std::string& title, const std::string& text, StatusKind colour,
                           NotificationKind icon) {
  app_.AddJournalLine(title, text, colour);
  app_.ShowTrayBalloon(text, title, icon);
}

// The two failure outcomes differ only in the space after the colon.
void MonthlyExport::OnExportEnded(int month, int year, ExportJob::Outcome outcome, const std::string& error) {
  switch (outcome) {
    case ExportJob::Outcome::kNoReports:
      Notice(kNoticeTitle, NoReportsText(MonthRequest(month, year)), StatusKind::kInformation,
             NotificationKind::kInformation);
      FinishedEmailXMLNoReports(month, year);
      return;
    case ExportJob::Outcome::kExported:
      Notice(kNoticeTitle, "Export efectuat cu success", StatusKind::kInformation, NotificationKind::kInformation);
      FinishedXMLFileExtractSuccess(month, year);
      return;
    case ExportJob::Outcome::kCheckFailed:
      Notice(kNoticeTitle, "Eroare Export Automat XML: " + error, StatusKind::kError, NotificationKind::kError);
      AutomaticExportFailed(error);
      return;
    case ExportJob::Outcome::kExportFailed:
      Notice(kNoticeTitle, "Eroare Export Automat XML:" + error, StatusKind::kError, NotificationKind::kError);
      AutomaticExportFailed(error);
      return;
  }
}

// Storing this key is what makes DueExportMonth treat the month as handled on later checks.
bool MonthlyExport::MarkMonthDone(int month, int year, std::string& error) {
  return app_.SaveSetting("DateLastAutoXML", PeriodKey(month, year), &error);
}

void MonthlyExport::FinishedXMLFileExtractSuccess(int month, int year) {
  // If the recipients are gone by now, the export ends without a mail and without marking, so the
  // month stays due.
  if (!TheRecipients().AnyExportAnaf()) {
    running_ = false;
    return;
  }
  std::string error;
  fs::path work;
  if (!GetMailTempXmlFolder(work, error)) {
    running_ = false;
    LogError("FinishedXMLFileExtractSuccess: " + error);
    return;
  }
  bool empty = false;
  // A folder that cannot be read counts as a failure. An empty folder means no files were
  // produced, and the month is marked done without sending a mail.
  if (!FolderIsEmpty(work, empty, error)) {
    AutomaticExportFailed("FinishedXMLFileExtractSuccess: " + error);
    return;
  }
  if (empty) {
    running_ = false;
    MarkMonthDone(month, year, error);
    return;
  }
  fs::path folder, attachments;
  if (!MakeExportMail(month, year, folder, attachments, error)) {
    running_ = false;
    LogError("FinishedXMLFileExtractSuccess:" + error);
    return;
  }
  if (!WriteMailBody(folder, "In atasament gasiti exportul XML casa de marcat pentru luna " + MonthAndYear(month, year),
                     error)) {
    running_ = false;
    LogError("FinishedXMLFileExtractSuccess: " + error);
    return;
  }
  // The export stays running while the tool works on the work folder (up to
  // 40 s, off the main loop), so no second export empties it meanwhile.
  auto worker = GeneratePdfThread::Create(&app_.loop(), app_.Home(), work);
  // alive_ outlives only this object, so if the export is destroyed before the tool ends, the
  // handler returns without touching it.
  std::weak_ptr<bool> alive = alive_;
  worker->SetTerminationHandler([this, alive, month, year, work, folder, attachments](GeneratePdfThread& ended) {
    if (alive.expired()) return;
    FinishMonthlyMail(month, year, work, folder, attachments, ended.Success(), ended.Error());
  });
  worker->Start();
}

void MonthlyExport::FinishMonthlyMail(int month, int year, const fs::path& work, const fs::path& folder,
                                      const fs::path& attachments, bool pdf_ok, const std::string& pdf_error) {
  // Clearing running_ first means every early return below still ends the export.
  running_ = false;
  auto fail = [](const std::string& text) { LogError("FinishedXMLFileExtractSuccess: " + text); };
  std::string error;
  // A failed PDF step is logged but the mail is still built without it. Copying the PDF into
  // attachments and then removing it keeps it out of the zip.
  if (!pdf_ok) {
    LogError("Eroare GeneratePDF: " + pdf_error);
  } else if (std::error_code ec; fs::exists(work / kPdfName, ec)) {
    fs::copy_file(work / kPdfName, attachments / kPdfName, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::remove(work / kPdfName, ec);
    if (ec) return fail(ec.message());
  }
  // Month 3 of 2024 gives "Arhiva_XML_3_2024.zip"; unlike PeriodKey, the month is not padded.
  const std::string zip_name = "Arhiva_XML_" + std::to_string(month) + "_" + std::to_string(year) + ".zip";
  if (!ZipFolder(work.string(), (attachments / zip_name).string(), error)) return fail(error);
  std::error_code ec;
  fs::remove_all(work, ec);
  if (ec) return fail(ec.message());
  if (!WriteMailSubject(folder, MailSubjectStart() + " Export XML Luna " + MonthAndYear(month, year), error)) {
    return fail(error);
  }
  // Removing the in-progress file is the last change to the mail folder, after the attachments and
  // the subject are written.
  if (!DeleteInProgressFile(folder, error)) {
    LogError("FinishedXMLFileExtractSuccess:" + error);
    return;
  }
  // The month is recorded only after the mail folder has been fully written.
  MarkMonthDone(month, year, error);
}

void MonthlyExport::FinishedEmailXMLNoReports(int month, int year) {
  // No worker is involved, so the export ends at once.
  running_ = false;
  if (!TheRecipients().AnyExportAnaf()) return;
  std::string error;
  fs::path folder, attachments;
  const std::string period = MonthAndYear(month, year);
  // The chain stops at the first step that fails, with error holding its reason. The month is then
  // left unmarked.
  const bool ok =
      MakeExportMail(month, year, folder, attachments, error) &&
      WriteMailBody(folder,
                    "In luna " + period + " nu au fost inregistrate rapoarte Z pe casa de marcat."
                    "\r\n\r\nPrin urmare, nu exista fisiere XML de exportat sau transmis pentru aceasta perioada.",
                    error) &&
      WriteMailSubject(folder, MailSubjectStart() + " Export XML Luna " + period + " - fara rapoarte Z", error) &&
      DeleteInProgressFile(folder, error);
  if (!ok) {
    LogError("FinishedEmailXMLNoReports: " + error);
    return;
  }
  MarkMonthDone(month, year, error);
}

// DateLastAutoXML is left unchanged, so the same month stays due for a later check.
void MonthlyExport::AutomaticExportFailed(const std::string& text) {
  running_ = false;
  LogError("Error XML AutoExport:" + text);
}

}  // namespace tarvo
