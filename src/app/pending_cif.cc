/*
 * Checks and stores the pending client fiscal code; the empty text clears it unchecked.
 */
#include "app/pending_cif.h"

#include "app/cif.h"

namespace tarvo {

bool PendingCif::SetPendingCif(const std::string& cif, std::string& error) {
  if (!cif.empty() && !IsValidCif(cif)) {
    error = "CIF invalid: " + cif;
    return false;
  }
  pending_cif_ = cif;
  return true;
}

}  // namespace tarvo
