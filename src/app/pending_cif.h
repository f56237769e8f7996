// The client's fiscal code typed on the main window for the next fiscal
// receipt (while "PermiteCifManual" allows it); the scan loop takes it and
// clears it through AppScanHost, the console's CIF panel sets it.
//
// Thread contract: main thread only.
#pragma once

#include <string>

namespace tarvo {

class PendingCif {
 public:
  const std::string& GetPendingCif() const { return pending_cif_; }
  // Setting the empty text clears it; a code must pass IsValidCif.
  bool SetPendingCif(const std::string& cif, std::string& error);
  // As the scan loop hands it back: no check.
  void SetPendingCif(const std::string& cif) { pending_cif_ = cif; }

 private:
  std::string pending_cif_;
};

}  // namespace tarvo
