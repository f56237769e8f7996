// What the print service asks of the application before it queues a receipt:
// can the device take one now, and if not, why.
//
// Thread contract: called on the main thread only (the print service reaches
// it through MainLoop::TryRunOnMain).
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
