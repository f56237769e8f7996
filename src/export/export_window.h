// The XML export window, TFormaExportXML: the operator picks a month, a date
// range or a Z range; the device is asked whether a Z report exists there;
// a destination folder is chosen; the export library runs; the signed files
// end in a ZIP named after the export, next to the declaration's PDF made by
// the DUK tool on a worker. The device work is an ExportJob's, as for the
// automatic monthly export, which runs its own job without this window.
// Nothing here draws: the console shows View() and presses the buttons.
//
// Thread contract: owned by the console's export unit; every method, and the
// destructor, runs on the main loop's thread. The check command and the
// export run on the job's workers under the device lock, the PDF step on a
// worker of its own under the DUK folder's lock; their ends come back as
// calls queued to the main loop, which do nothing once the window is gone.
// The window counts as running until the PDF step has ended.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "export/export_job.h"
#include "export/export_request.h"

namespace tarvo {

class MainLoop;

struct ExportView {
  bool shown = false;
  bool running = false;
  bool mode_enabled = true;
  std::string page;  // "lunar", "data" or "dupanrz"
  int month = 1, year = 2018;
  std::string from, to;  // "dd.MM.yyyy"
  std::string z_first = "1", z_last = "1";
  int progress = 0;
  // The declaration's PDF is being made after a manual export (up to 40 s).
  bool making_pdf = false;
  // The destination chooser, shown after the check found Z reports.
  bool choosing_folder = false;
  std::string folder_title;   // "Unde va fi salvat exportul"
  std::string folder_default;  // ~/Exporturi
  std::vector<std::string> folder_choices;  // its sub-folders
};

// What the window tells the rest of the program.
struct ExportWindowHost {
  std::function<void(const std::string& title, const std::string& text)> information;
  std::function<void(const std::string& title, const std::string& text)> error;
  std::function<void(const std::string& text)> log_error;
  // The final export window, with the export folder and name.
  std::function<void(const std::string& folder, const std::string& name)> final_window;
  // The PDF step on the export folder, run off the main loop; `done` is then
  // called on the main loop. Unset: GeneratePdfThread with the home's DUK folder.
  using PdfDone = std::function<void(bool success, const std::string& error)>;
  std::function<void(const std::string& folder, PdfDone done)> generate_pdf;
};

class TFormaExportXML {
 public:
  using Today = std::function<std::chrono::year_month_day()>;
  static constexpr const char* kTitle = "Export XML - Tarvo Daisy";
  static constexpr int kMinYear = 2018, kMaxYear = 2050;

  TFormaExportXML(MainLoop& loop, ExportWindowHost host, std::string home, Today today);
  ~TFormaExportXML();
  TFormaExportXML(const TFormaExportXML&) = delete;
  TFormaExportXML& operator=(const TFormaExportXML&) = delete;

  // Manual opening: idle, "Export lunar", the previous month.
  void Show();
  bool Shown() const { return shown_; }
  // "Iesire": false while running.
  bool PressExit();

  bool SelectPage(const std::string& page, std::string& error);
  bool SetMonth(int month, std::string& error);
  bool SetYear(int year, std::string& error);
  bool SetFromDate(const std::string& shown_date, std::string& error);
  bool SetToDate(const std::string& shown_date, std::string& error);
  bool SetZFirst(const std::string& text, std::string& error);
  bool SetZLast(const std::string& text, std::string& error);

  // "Start export"; ignored (false) while running.
  bool PressStart(std::string& error);
  // The destination chooser's answer: the parent folder, or a cancel.
  bool ChooseFolder(const std::string& parent, std::string& error);
  void CancelFolder();

  bool Running() const { return running_; }

  ExportView View() const;
  ExportRequest Request() const;

  // The default destination: the folder Exporturi in the home folder.
  std::string DefaultDestination() const;

 private:
  void SetDatesFromMonth();
  bool RefuseWhileRunning(std::string& error) const;
  void OnCheckEnd(ExportJob::Found found, const std::string& error);
  void ErrorPath(const std::string& text);
  void StartExportThread();
  void OnExportEnd(bool success, const std::string& error);
  void StartPdf();
  void FinishManualSuccess(bool pdf_ok, const std::string& pdf_error);
  void LeaveRunning();

  MainLoop& loop_;
  ExportWindowHost host_;
  std::string home_;
  Today today_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  ExportJob job_;
  bool shown_ = false;
  bool running_ = false;
  bool choosing_folder_ = false;
  std::string page_ = "lunar";
  int month_ = 1, year_ = kMinYear;
  std::chrono::year_month_day from_{}, to_{};
  std::string z_first_ = "1", z_last_ = "1";
  int progress_ = 0;
  bool making_pdf_ = false;
  ExportRequest request_;
  std::string export_name_;
  std::string export_folder_;
};

}  // namespace tarvo
