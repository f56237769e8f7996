#include "operations/report_reader.h"

#include <algorithm>
#include <chrono>

#include "common/codepage.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/setting_readers.h"
#include "device/catalogue.h"
#include "device/command_execution.h"
#include "device/frame.h"
#include "device/serial_port.h"

namespace tarvo {

namespace {

constexpr char kSub = 0x1A;
constexpr char kTab = 0x09;
constexpr char kDc1 = 0x11;
// A port that was just released (a receipt ended a moment ago) gets one
// more chance after this pause.
constexpr std::chrono::milliseconds kReopenPause{200};

const char* const kPrefix = "ConvertReportLineInText: ";

// The lines come in the device code page, where every character is one byte;
// here they are UTF-8 already, so "one byte" of the device is one character.
size_t CharacterLength(const std::string& text, size_t at) {
  unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  return std::min(length, text.size() - at);
}

// Blanks and control characters at the end; UTF-8 sequences are never cut.
std::string TrimRightControls(const std::string& text) {
  size_t end = text.size();
  while (end > 0) {
    unsigned char byte = static_cast<unsigned char>(text[end - 1]);
    if (byte > 0x20 && byte != 0x7F) break;
    --end;
  }
  return text.substr(0, end);
}

bool Fail(std::string& error, const std::string& reason) {
  error = kPrefix + reason;
  return false;
}

}  // namespace

bool ConvertReportLineInText(const std::string& line, std::string& text, bool& end, std::string& error) {
  if (line.empty()) return Fail(error, "InputIsEmpty");
  if (line[0] != kSub) return Fail(error, "Sub Not Found");
  std::string rest = line.substr(1);
  if (!rest.empty() && rest[0] == kTab) {
    rest.erase(0, 1);
    if (rest.empty()) return Fail(error, "Line without number but Font found");
    if (rest[0] != 'E') return Fail(error, "Line without number but not E(nd) Font");
    text.clear();
    end = true;
    return true;
  }
  size_t tab = rest.find(kTab);
  if (tab == std::string::npos) return Fail(error, "Line with number but no TAB found before Font");
  std::string number_text = rest.substr(0, tab);
  int number = 0;
  if (!ParseInt32(number_text, number)) {
    return Fail(error, "Convert Line Number Error:'" + number_text + "' is not a valid integer value");
  }
  rest.erase(0, tab + 1);
  if (rest.empty()) return Fail(error, "Line without number but Font found");
  rest.erase(0, CharacterLength(rest, 0));  // the font letter
  if (rest.empty()) return Fail(error, "Line without number but no data after FONT");
  rest.erase(0, CharacterLength(rest, 0));  // the byte after it, whatever it is
  text = TrimRightControls(rest);
  return true;
}

bool ReadReportAsText(Tserial& port, const std::string& command_text, const ReportReadPrefixes& prefixes,
                      const std::function<void(const std::string& text)>& on_line,
                      const std::function<bool()>& stop_requested, std::string& error) {
  std::string step_error;
  std::optional<ComandaDatecs> report;
  TextReportStep failed_step = TextReportStep::kPrepare;
  if (!RequestTextReport(port, command_text, report, failed_step, step_error)) {
    error = (failed_step == TextReportStep::kPrepare ? prefixes.prepare : prefixes.ask) + step_error;
    return false;
  }
  bool end = false;
  std::string text;
  if (!ConvertReportLineInText(report->OutputValue("Answer"), text, end, error)) return false;
  if (on_line) on_line(text);
  // The end flag counts only for lines fetched with DC1: the first line
  // never ends the report by itself.
  const std::string dc1(1, kDc1);
  do {
    std::string raw;
    if (!SendAndReceive(port, dc1, raw, error, kLineFeed)) return false;
    if (!ConvertReportLineInText(DeviceToUtf8(raw), text, end, error)) return false;
    if (on_line) on_line(text);
  } while (!end && !(stop_requested && stop_requested()));
  if (end) {
    // After the end line the device answers one more DC1 with ETX alone;
    // what comes back does not matter.
    std::string ignored_answer, ignored_error;
    SendAndReceive(port, dc1, ignored_answer, ignored_error, kEtx);
  }
  return true;
}

std::shared_ptr<thread_read_lines> thread_read_lines::Create(MainLoop* main_loop, std::string port_name,
                                                             std::string port_speed, std::string command_text) {
  return std::shared_ptr<thread_read_lines>(
      new thread_read_lines(main_loop, std::move(port_name), std::move(port_speed), std::move(command_text)));
}

thread_read_lines::thread_read_lines(MainLoop* main_loop, std::string port_name, std::string port_speed,
                                     std::string command_text)
    : DeviceWorker(main_loop),
      port_name_(std::move(port_name)),
      port_speed_(std::move(port_speed)),
      command_text_(std::move(command_text)) {}

void thread_read_lines::WorkUnderLock() {
  const int speed = LinkSpeedFromText(port_speed_);
  Tserial port;
  int result = port.Open(port_name_, speed);
  if (result != OpenResult::kOpened) {
    std::this_thread::sleep_for(kReopenPause);
    result = port.Open(port_name_, speed);
  }
  if (result != OpenResult::kOpened) {
    error_ = port_name_ + " inaccesibil Eroare:" + std::to_string(result);
    return;
  }
  bool ok = ReadReportAsText(
      port, command_text_, ReportReadPrefixes{}, [this](const std::string& text) { HandLine(text); },
      [this] { return stop_requested_.load(); }, error_);
  if (ok && stop_requested_) {
    error_ = kStoppedText;
    ok = false;
  }
  success_ = ok;
  port.Close();
}

void thread_read_lines::HandLine(const std::string& text) {
  current_line_ = text;
  if (!on_line_) return;
  // Queued, not waited for: the lines keep their order and the termination
  // handler, queued last, comes after all of them.
  auto self = shared_from_this();
  Deliver([self, text] { self->on_line_(text); });
}

}  // namespace tarvo
