// What the print service asks of the application before it queues a receipt:
// can the device take one now, and if not, why.
//
// Thread contract: called on the print service's connection threads, several
// at once. The implementation asks the device on a worker of its own and
// judges on the main loop; a connection thread waits for both only briefly.
#pragma once

#include <string>

#include "common/status.h"

namespace tarvo {

class PrinterReadiness {
 public:
  virtual ~PrinterReadiness() = default;
  // Ok when a receipt can be queued; otherwise the reason, whose code the
  // print service decides on: kZReportDue when the day is over 24 hours old
  // (a request of reports only may still go), kNotConnected, kDeviceCondition
  // or kNotReady for the rest.
  virtual Status ThePrinterIsAvailableNoUI() = 0;
  // The same as a flag and the reason's text (empty when ready).
  bool ThePrinterIsAvailableNoUI(std::string& message) {
    const Status readiness = ThePrinterIsAvailableNoUI();
    message = readiness.message();
    return readiness.ok();
  }
};

}  // namespace tarvo
