#include "app/windows/cif_panel.h"

#include "app/cif.h"
#include "common/text.h"
#include "http/console_registry.h"

namespace tarvo {

bool CifPanel::SetPendingCif(const std::string& cif, std::string& error) {
  if (!cif.empty() && !IsValidCif(cif)) {
    error = "CIF invalid: " + cif;
    return false;
  }
  pending_cif_ = cif;
  return true;
}

void CifPanel::Register(ConsoleRegistry& registry) {
  registry.AddPanel("cif", [this](uint64_t) { return nlohmann::json{{"pending_cif", pending_cif_}}; });
  registry.AddAction("set_pending_cif", [this](const ConsoleArgs& args, std::string& error) {
    return SetPendingCif(Trim(args.Text("cif")), error);
  });
}

}  // namespace tarvo
