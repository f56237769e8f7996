// The reports window, TFormaRapoarte: the standard article, department and
// operator reports and the periodic fiscal-memory reports, by date or by Z
// number, printed on the device or read back as text into the page's view.
// Nothing here draws: the console shows View() and presses the buttons.
//
// Thread contract: owned by the application core; every method, and the
// destructor, runs on the main loop's thread. Report commands run on command
// threads and a display on thread_read_lines; their lines and end notices
// come back as calls queued to the main loop, which do nothing once the
// window is gone. The destructor asks a running display to stop and waits
// for its worker, so the owner destroys the window after the main loop has
// ended (or while no display runs): the worker may be queued behind a
// command thread that still needs the loop.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/today.h"

namespace tarvo {

class MainLoop;
class Thread_Command_Execution;
class thread_read_lines;

// The five buttons of page "standard".
enum class StandardReport { kXPlu, kXDepartments, kXOperators, kZPlu, kZOperators };

struct ReportsView {
  bool shown = false;
  bool busy = false;
  bool stop_visible = false;           // "Stop Afisare Raport"
  std::string page;                    // "standard", "data" or "dupanrz"
  std::string from, to;                // "De la", "Pana la": "dd.MM.yyyy"
  int z_first = 1, z_last = 1;
  int type_data = 0, type_z = 0;       // 0 "Sumar", 1 "Detaliat"
  std::vector<std::string> lines_data;  // the text view of page "data"
  std::vector<std::string> lines_z;     // the text view of page "dupanrz"
};

class TFormaRapoarte {
 public:
  using MessageBox = std::function<void(const std::string& text)>;
  using Today = std::function<std::chrono::year_month_day()>;

  static constexpr int kMinZ = 1;
  static constexpr int kMaxZ = 2500;

  // show_message is the program's message box; today gives the local date
  // (replaceable so the default range can be checked for any month).
  TFormaRapoarte(MainLoop& loop, MessageBox show_message, Today today = ProgramToday);
  ~TFormaRapoarte();
  TFormaRapoarte(const TFormaRapoarte&) = delete;
  TFormaRapoarte& operator=(const TFormaRapoarte&) = delete;

  // Shown from "Rapoarte": the whole previous month, page "data", empty
  // views, not busy. Showing it again while it is shown does nothing.
  void Show();
  bool Shown() const { return shown_; }
  // "Iesire"; false while busy (the button is disabled then).
  bool PressExit();

  // The three radios. Unknown names are refused.
  bool SelectPage(const std::string& page, std::string& error);
  // The controls of the notebook; all refused while busy.
  bool SetFromDate(const std::string& shown_date, std::string& error);
  bool SetToDate(const std::string& shown_date, std::string& error);
  // Spin edits: truncated to an integer and kept within 1..2500.
  bool SetZFirst(double value, std::string& error);
  bool SetZLast(double value, std::string& error);
  // 0 "Sumar", 1 "Detaliat", for page "data" or "dupanrz".
  bool SetReportType(const std::string& page, int type, std::string& error);

  bool PressStandard(StandardReport button, std::string& error);
  // "Printeaza pe casa de marcat" and "Afiseaza raportul" of the page shown.
  bool PressPrint(std::string& error);
  bool PressDisplay(std::string& error);
  // "Stop Afisare Raport": stops a running display after its current line.
  void PressStop();

  bool Busy() const { return busy_; }
  ReportsView View() const;
  // The periodic report command of the page shown (page "data" or "dupanrz").
  std::string PeriodicCommandText() const;
  const std::string& CurrentCommandText() const { return current_command_text_; }

  // Date texts: "dd.MM.yyyy" on screen, "ddMMyy" to the device.
  static std::string ShownDate(std::chrono::year_month_day date);
  static std::string DeviceDate(std::chrono::year_month_day date);
  static bool ParseShownDate(const std::string& text, std::chrono::year_month_day& date);

 private:
  bool RefuseWhileBusy(std::string& error) const;
  bool StartPeriodic(std::string& error);
  void RunCommand(const std::string& text, std::function<void()> on_end);
  void SetBusy(bool busy);
  void Append(bool to_data_view, const std::string& line);

  MainLoop& loop_;
  MessageBox show_message_;
  Today today_;
  // Calls queued to the loop check this before touching the window.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool shown_ = false;
  bool busy_ = false;
  bool stop_visible_ = false;
  std::string page_ = "data";
  std::chrono::year_month_day from_{};
  std::chrono::year_month_day to_{};
  int z_first_ = kMinZ, z_last_ = kMinZ;
  int type_data_ = 0, type_z_ = 0;
  std::vector<std::string> lines_data_, lines_z_;
  std::string current_command_text_;
  std::shared_ptr<thread_read_lines> reader_;
};

}  // namespace tarvo
