// What the print service asks of the application before it queues a receipt:
// can the device take one now, and if not, why.
//
// Thread contract: called on the print service's connection threads, several
// at once. The implementation asks the device on a worker of its own and
// judges on the main loop; a connection thread waits for both only briefly.
#pragma once

#include <string>

namespace tarvo {

class PrinterReadiness {
 public:
  virtual ~PrinterReadiness() = default;
  // True when a receipt can be queued; otherwise false with the reason.
  virtual bool ThePrinterIsAvailableNoUI(std::string& message) = 0;
};

}  // namespace tarvo
