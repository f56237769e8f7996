// Reading a periodic report back from the device as text: the line format
// (ConvertReportLineInText), the reading steps on an open port (shared with
// the Z-report mail, which reads within the Z command's own execution) and
// the worker thread of the reports window, thread_read_lines.
//
// Thread contract: ConvertReportLineInText is pure. ReadReportAsText runs on
// the thread that holds the device lock and the open port. thread_read_lines
// is set up by its owner before Start(); after Start() it belongs to its
// worker, except RequestStop, which any thread may call at any time. The
// worker takes the device lock itself. Its line handler and its termination
// handler run on the main loop when one is given (otherwise on the worker),
// in the order the lines were read, the termination handler last; Success()
// and Error() are read only in the termination handler. The object keeps
// itself alive until its worker has ended.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "device/device_worker.h"

namespace tarvo {

class MainLoop;
class Tserial;

// One report line as the device sends it in text mode (SUB, line number,
// TAB, font letter, one more byte, text; or SUB TAB E for the end line) into
// its display text. `end` is only ever set, never cleared.
bool ConvertReportLineInText(const std::string& line, std::string& text, bool& end, std::string& error);

// The prefixes put in front of the failures of "153," and of the report
// command; each caller names its own.
struct ReportReadPrefixes {
  std::string prepare = "Ask Prepare Report :";
  std::string ask = "Thread_read_lines Ask Report :";
};

// "153,", the report command, its first line from the answer, then one line
// per DC1 until the end line, and the closing DC1 answered with ETX. Each
// converted line goes to on_line as soon as it is read. stop_requested (may
// be empty) is asked once per line read with DC1; a stop ends the reading
// with success, and nothing is sent to bring the device back to normal
// answers (its next framed command does that). Failures carry the prefixes,
// or the exchange's or the conversion's own text.
bool ReadReportAsText(Tserial& port, const std::string& command_text, const ReportReadPrefixes& prefixes,
                      const std::function<void(const std::string& text)>& on_line,
                      const std::function<bool()>& stop_requested, std::string& error);

class thread_read_lines : public DeviceWorker<thread_read_lines> {
 public:
  using LineHandler = std::function<void(const std::string& text)>;

  // port_speed is the setting's text; it becomes a number when the port opens, by
  // the link speed's one rule (LinkSpeedFromText).
  static std::shared_ptr<thread_read_lines> Create(MainLoop* main_loop, std::string port_name,
                                                   std::string port_speed, std::string command_text);

  // The text view the lines go to; without one the lines are read and dropped.
  void SetLineHandler(LineHandler handler) { on_line_ = std::move(handler); }
  // Cooperative: the worker stops after the line it is reading.
  void RequestStop() { stop_requested_ = true; }
  // Wait() (tests and shutdown) may run on the main loop: this worker never
  // waits for it.

  bool Success() const { return success_; }
  const std::string& Error() const { return error_; }
  const std::string& CommandText() const { return command_text_; }

  // The message of a display that was stopped.
  static constexpr const char* kStoppedText = "Afisare intrerupta";

 private:
  friend class DeviceWorker<thread_read_lines>;
  thread_read_lines(MainLoop* main_loop, std::string port_name, std::string port_speed, std::string command_text);
  void WorkUnderLock();
  void HandLine(const std::string& text);

  std::string port_name_;
  std::string port_speed_;
  std::string command_text_;
  LineHandler on_line_;
  std::atomic<bool> stop_requested_{false};
  std::string current_line_;
  std::string error_;
  bool success_ = false;
};

}  // namespace tarvo
