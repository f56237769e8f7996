// Status: the outcome of an operation as a code its callers decide on, beside
// the text people read (journals, answer files and JSON carry the text as it
// is). Nobody decides by searching the text: a reworded message, or a line of
// a receipt that happens to hold "Timeout", must not change what is done.
//
// Thread contract: a plain value; copies may go to any thread.
#pragma once

#include <string>
#include <utility>

namespace tarvo {

enum class StatusCode {
  kOk,
  // No usable answer came: nothing is known of what the device did.
  kTimeout,        // a read or a write ran out of time
  kLinkLost,       // the connection failed under the exchange
  kReadCancelled,  // another thread stopped the read
  kNak,            // the device kept refusing the frame
  kGarbledAnswer,  // bytes came, but no answer could be read from them
  // The connection could not be opened.
  kNotConnected,
  kPortUnusable,  // the port is there, the USB device behind it is not usable
  // The device answered, and said no.
  kRefused,          // an error number or a result other than performed
  kDeviceCondition,  // a printing problem of the status; severity says what to do
  kZReportDue,       // the day is over 24 hours old
  // Neither the line nor the device: the request could not be made at all.
  kInvalid,
  kNotReady,  // the program cannot take a receipt now (stopped, busy, no folder)
};

class Status {
 public:
  Status() = default;
  Status(StatusCode code, std::string message, int severity = 0)
      : code_(code), message_(std::move(message)), severity_(severity) {}

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }
  // Only for kDeviceCondition: the PrintingSeverity of the device layer.
  int severity() const { return severity_; }

  // The same failure told with another text (a caller's prefix, say).
  Status WithMessage(std::string message) const { return Status(code_, std::move(message), severity_); }

 private:
  StatusCode code_ = StatusCode::kOk;
  std::string message_;
  int severity_ = 0;
};

// True for a failure on the line rather than in the device: no answer came,
// so nothing is known of what the device did with the request.
bool IsLinkFailure(StatusCode code);

// The string form of a Status-returning call, for callers that only report
// the failure: run(failure) is called and, on failure, its text handed back.
template <typename Run>
bool WithErrorText(std::string& error, Run run) {
  Status failure;
  if (run(failure)) return true;
  error = failure.message();
  return false;
}

}  // namespace tarvo
