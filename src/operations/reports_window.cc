/*
 * Keeps the reports window's state (page, date range, Z range, report types and the two text
 * views) and turns button presses into device commands. Standard reports and periodic prints go
 * through RunCommand to a command thread whose end notice clears busy. A periodic display instead
 * starts a thread_read_lines whose lines are appended to the view chosen when it started; its end
 * shows any error, drops reader_ and clears busy. busy_ gates every setter and press except
 * SelectPage and PressStop. alive_ is reset in the destructor so calls queued to the loop
 * afterwards touch nothing.
 */
#include "operations/reports_window.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "common/main_loop.h"
#include "common/text.h"
#include "config/setting_readers.h"
#include "config/settings.h"
#include "device/command_thread.h"
#include "operations/report_reader.h"

namespace tarvo {

namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;
using std::chrono::year_month_day_last;

const char* const kBusyText = "Raportul anterior nu s-a terminat";

// NaN and infinities give kMinZ; otherwise the value is truncated and clamped, so 3.9 gives 3,
// -0.5 truncates to -0 and gives 1, and 4000 gives 2500.
int ClampZ(double value) {
  if (!std::isfinite(value)) return TFormaRapoarte::kMinZ;
  double whole = std::trunc(value);
  if (whole < TFormaRapoarte::kMinZ) return TFormaRapoarte::kMinZ;
  if (whole > TFormaRapoarte::kMaxZ) return TFormaRapoarte::kMaxZ;
  return static_cast<int>(whole);
}

bool IsPeriodicPage(const std::string& page) { return page == "data" || page == "dupanrz"; }

}  // namespace

TFormaRapoarte::TFormaRapoarte(MainLoop& loop, MessageBox show_message, Today today)
    : loop_(loop), show_message_(std::move(show_message)), today_(std::move(today)) {}

// alive_ goes first so line and end calls already queued, or queued while waiting, find it
// expired; Wait then blocks the main loop's thread until the worker ends.
TFormaRapoarte::~TFormaRapoarte() {
  alive_.reset();
  if (reader_) {
    reader_->RequestStop();
    reader_->Wait();
  }
}

void TFormaRapoarte::Show() {
  if (shown_) return;
  const year_month_day today = today_();
  // year_month arithmetic wraps the year, so a January today gives the whole December before it,
  // from its first day to its last.
  const auto previous = std::chrono::year_month{today.year(), today.month()} - std::chrono::months{1};
  from_ = year_month_day{previous / day{1}};
  to_ = year_month_day{year_month_day_last{previous / std::chrono::last}};
  page_ = "data";
  lines_data_.clear();
  lines_z_.clear();
  SetBusy(false);
  current_command_text_.clear();
  shown_ = true;
}

bool TFormaRapoarte::PressExit() {
  if (busy_) return false;
  shown_ = false;
  return true;
}

bool TFormaRapoarte::RefuseWhileBusy(std::string& error) const {
  if (!busy_) return false;
  error = kBusyText;
  return true;
}

// Allowed while busy; a running display still appends to the view it started with, because it
// captured to_data_view.
bool TFormaRapoarte::SelectPage(const std::string& page, std::string& error) {
  if (page != "standard" && !IsPeriodicPage(page)) {
    error = "Pagina necunoscuta: " + page;
    return false;
  }
  page_ = page;
  return true;
}

bool TFormaRapoarte::SetFromDate(const std::string& shown_date, std::string& error) {
  if (RefuseWhileBusy(error)) return false;
  year_month_day date;
  if (!ParseShownDate(shown_date, date)) {
    error = "Data invalida: " + shown_date;
    return false;
  }
  from_ = date;
  return true;
}

bool TFormaRapoarte::SetToDate(const std::string& shown_date, std::string& error) {
  if (RefuseWhileBusy(error)) return false;
  year_month_day date;
  if (!ParseShownDate(shown_date, date)) {
    error = "Data invalida: " + shown_date;
    return false;
  }
  to_ = date;
  return true;
}

bool TFormaRapoarte::SetZFirst(double value, std::string& error) {
  if (RefuseWhileBusy(error)) return false;
  z_first_ = ClampZ(value);
  return true;
}

bool TFormaRapoarte::SetZLast(double value, std::string& error) {
  if (RefuseWhileBusy(error)) return false;
  z_last_ = ClampZ(value);
  return true;
}

bool TFormaRapoarte::SetReportType(const std::string& page, int type, std::string& error) {
  if (RefuseWhileBusy(error)) return false;
  if (!IsPeriodicPage(page) || (type != 0 && type != 1)) {
    error = "Tip de raport invalid";
    return false;
  }
  (page == "data" ? type_data_ : type_z_) = type;
  return true;
}

// Setting busy leaves stop_visible_ as it is; only StartPeriodic turns it on.
void TFormaRapoarte::SetBusy(bool busy) {
  busy_ = busy;
  if (!busy) stop_visible_ = false;
}

void TFormaRapoarte::RunCommand(const std::string& text, std::function<void()> on_end) {
  auto thread = Thread_Command_Execution::Create(text, &loop_);
  // The handler holds only a weak copy, so a notice arriving after the window is gone does not
  // call on_end, which captures this.
  std::weak_ptr<bool> alive = alive_;
  // No error is shown for these reports: the device prints, or it does not.
  thread->SetTerminationHandler([alive, on_end = std::move(on_end)](Thread_Command_Execution&) {
    if (!alive.expired()) on_end();
  });
  thread->Start();
}

bool TFormaRapoarte::PressStandard(StandardReport button, std::string& error) {
  if (RefuseWhileBusy(error)) return false;
  SetBusy(true);
  auto done = [this] { SetBusy(false); };
  switch (button) {
    case StandardReport::kXPlu:
      RunCommand("111,0", done);
      break;
    case StandardReport::kXDepartments:
      RunCommand("165,0", done);
      break;
    case StandardReport::kXOperators:
      RunCommand("105,", done);
      break;
    case StandardReport::kZPlu:
      RunCommand("111,Z", done);
      break;
    case StandardReport::kZOperators:
      // The report first; the operators are cleared after it whatever it
      // answered, and the window stays busy until that second step ends.
      RunCommand("104,", [this, done] {
        // Sent from the first command's end notice, so the clearing waits for the report; done
        // runs only after this second command ends.
        RunCommand("104,0\b" + Settings::Value("OperatorResetPassword", "0000"), done);
      });
      break;
  }
  return true;
}

std::string TFormaRapoarte::PeriodicCommandText() const {
  if (page_ == "data") {
    // Page "dupanrz" with type 0 and Z 1..3 gives "95,1\b3", and with type 1 gives "73,1\b3"; page
    // "data" gives "79," or "94," with two ddMMyy dates joined by a backspace.
    return std::string(type_data_ == 1 ? "94" : "79") + "," + DeviceDate(from_) + "\b" + DeviceDate(to_);
  }
  return std::string(type_z_ == 1 ? "73" : "95") + "," + std::to_string(z_first_) + "\b" + std::to_string(z_last_);
}

bool TFormaRapoarte::StartPeriodic(std::string& error) {
  if (RefuseWhileBusy(error)) return false;
  if (!IsPeriodicPage(page_)) {
    error = "Alegeti un raport periodic";
    return false;
  }
  current_command_text_ = PeriodicCommandText();
  (page_ == "data" ? lines_data_ : lines_z_).clear();
  stop_visible_ = true;
  busy_ = true;
  return true;
}

bool TFormaRapoarte::PressPrint(std::string& error) {
  if (!StartPeriodic(error)) return false;
  RunCommand(current_command_text_, [this] { SetBusy(false); });
  return true;
}

bool TFormaRapoarte::PressDisplay(std::string& error) {
  if (!StartPeriodic(error)) return false;
  const bool to_data_view = page_ == "data";
  const DeviceLinkSettings link = ReadDeviceLink();
  // The speed goes as text because the worker converts it back with LinkSpeedFromText when it
  // opens the port.
  reader_ = thread_read_lines::Create(&loop_, link.port_name, std::to_string(link.speed), current_command_text_);
  std::weak_ptr<bool> alive = alive_;
  reader_->SetLineHandler([this, alive, to_data_view](const std::string& line) {
    if (!alive.expired()) Append(to_data_view, line);
  });
  reader_->SetTerminationHandler([this, alive](thread_read_lines& ended) {
    if (alive.expired()) return;
    if (!ended.Success()) show_message_(ended.Error());
    // reader_ is dropped only if it still points at this worker, so a different worker held there
    // stays.
    if (reader_.get() == &ended) reader_.reset();
    SetBusy(false);
  });
  reader_->Start();
  return true;
}

// Without a reader this does nothing; with one, reading ends after the current DC1 line and the
// end handler shows the stopped text through show_message_.
void TFormaRapoarte::PressStop() {
  if (reader_) reader_->RequestStop();
}

void TFormaRapoarte::Append(bool to_data_view, const std::string& line) {
  (to_data_view ? lines_data_ : lines_z_).push_back(line);
}

ReportsView TFormaRapoarte::View() const {
  ReportsView view;
  view.shown = shown_;
  view.busy = busy_;
  view.stop_visible = stop_visible_;
  view.page = page_;
  view.from = ShownDate(from_);
  view.to = ShownDate(to_);
  view.z_first = z_first_;
  view.z_last = z_last_;
  view.type_data = type_data_;
  view.type_z = type_z_;
  view.lines_data = lines_data_;
  view.lines_z = lines_z_;
  return view;
}

std::string TFormaRapoarte::ShownDate(year_month_day date) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u.%02u.%04d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()));
  return text;
}

std::string TFormaRapoarte::DeviceDate(year_month_day date) {
  char text[16];
  // The year is reduced modulo 100, so year 2024 is sent as "24".
  std::snprintf(text, sizeof text, "%02u%02u%02d", static_cast<unsigned>(date.day()),
                static_cast<unsigned>(date.month()), static_cast<int>(date.year()) % 100);
  return text;
}

bool TFormaRapoarte::ParseShownDate(const std::string& text, year_month_day& date) {
  // Exactly "dd.MM.yyyy", as the date pickers show it.
  if (text.size() != 10 || text[2] != '.' || text[5] != '.') return false;
  int d = 0, m = 0, y = 0;
  if (!ParseInt32(text.substr(0, 2), d) || !ParseInt32(text.substr(3, 2), m) || !ParseInt32(text.substr(6, 4), y)) {
    return false;
  }
  // Every character other than the two dots must be a digit, whatever ParseInt32 accepts on its
  // own.
  for (char c : text) {
    if (c != '.' && (c < '0' || c > '9')) return false;
  }
  year_month_day parsed{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}};
  // ok() rejects dates that do not exist, such as day 31 of a 30-day month or 29 February outside
  // a leap year.
  if (!parsed.ok()) return false;
  date = parsed;
  return true;
}

}  // namespace tarvo
