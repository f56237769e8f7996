// "Raport X" and "Raport Z" of the main window (both the quick panel's and
// the functions area's). A failure is shown in a message box; both "Raport
// Z" buttons stay disabled while a Z runs.
//
// Thread contract: main thread only.
#pragma once

namespace tarvo {

class App;
class ConsoleRegistry;

class ReportButtons {
 public:
  explicit ReportButtons(App& app) : app_(app) {}

  void RunXReport();
  void RunZReport();
  bool ZReportRunning() const { return z_report_running_; }

  void Register(ConsoleRegistry& registry);

 private:
  App& app_;
  bool z_report_running_ = false;
};

}  // namespace tarvo
