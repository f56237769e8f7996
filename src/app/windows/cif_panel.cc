/*
 * Shows the pending client fiscal code as the "cif" panel and sets it through an action that trims
 * the text and returns PendingCif's own result and error.
 */
#include "app/windows/cif_panel.h"

#include "app/pending_cif.h"
#include "common/text.h"
#include "http/console_registry.h"

namespace tarvo {

void CifPanel::Register(ConsoleRegistry& registry) {
  registry.AddPanel("cif", [this](uint64_t) { return nlohmann::json{{"pending_cif", cif_.GetPendingCif()}}; });
  registry.AddAction("set_pending_cif", [this](const ConsoleArgs& args, std::string& error) {
    return cif_.SetPendingCif(Trim(args.Text("cif")), error);
  });
}

}  // namespace tarvo
