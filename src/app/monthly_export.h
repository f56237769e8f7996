// The automatic monthly export: a few minutes after a Z report (the
// z_operation marker), the main loop's timer checks whether last month's
// fiscal-memory export has been mailed to the recipients of the monthly
// export, runs it with an export job of its own when not (never while the
// operator has "Export XML" open), tells the operator in the journal and a
// balloon, and queues the mail with the signed files in a ZIP (or, for a
// month without Z reports, a mail that says so). DateLastAutoXML marks the
// month done, only once its mail is complete, so a failed month is tried
// again after a later Z.
// The same timer tick builds again the Z-report mails that failed.
//
// Thread contract: main thread only, the timer included. The export's device
// work runs on its job's workers and the declaration's PDF on a worker of its
// own; their ends come back here as calls on the main loop, dropped once this
// object is gone.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "export/export_job.h"
#include "receipt/scan_host.h"

namespace tarvo {

class App;
class ZReportSteps;

struct ExportMonth {
  int month = 0;
  int year = 0;
  bool operator==(const ExportMonth&) const = default;
};

// The month to export, when one is due: the previous month of `today`,
// unless DateLastAutoXML (YYYYMM) names it or this month already, or nobody
// wants the export.
std::optional<ExportMonth> DueExportMonth(bool any_export_anaf, const std::string& date_last_auto_xml,
                                          std::chrono::year_month_day today);

// ZOperationsMinutesDelay as minutes: empty is 4, negative is 0; false when
// the text is no number (the caller logs it and takes 4).
bool ParseZOperationsDelay(const std::string& text, int& minutes);

// "XML_" period key: year and two-digit month, "202403".
std::string PeriodKey(int month, int year);

class MonthlyExport {
 public:
  static constexpr std::chrono::milliseconds kInterval{5000};
  static constexpr int kDefaultDelayMinutes = 4;

  MonthlyExport(App& app, ZReportSteps& z_steps);

  void Start();  // the timer
  // The timer's body (TimerExportMailAnaf).
  void Tick();
  // From the start of an export until its mail is complete (or it failed).
  bool Running() const { return running_; }
  // While the export's device work runs (its check and the export library).
  bool ExportRunning() const { return job_.Running(); }

  void MonthlyCheck();
  bool StartAutomaticExport(int month, int year, std::string& error);
  void FinishedXMLFileExtractSuccess(int month, int year);
  void FinishedEmailXMLNoReports(int month, int year);
  void AutomaticExportFailed(const std::string& text);

 private:
  int DelayMinutes() const;
  void OnExportEnded(int month, int year, ExportJob::Outcome outcome, const std::string& error);
  void Notice(const std::string& title, const std::string& text, StatusKind colour, NotificationKind icon);
  bool MarkMonthDone(int month, int year, std::string& error);
  // After the PDF step: the PDF and the ZIP into the mail, which is then complete.
  void FinishMonthlyMail(int month, int year, const std::filesystem::path& work, const std::filesystem::path& folder,
                         const std::filesystem::path& attachments, bool pdf_ok, const std::string& pdf_error);

  App& app_;
  ZReportSteps& z_steps_;
  ExportJob job_;
  int timer_ = -1;
  bool running_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tarvo
