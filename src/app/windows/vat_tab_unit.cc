/*
 * Wires the VAT tab into the console: the tab is built on first use and then shared by one view
 * and four console entries. Editing a box takes a numeric index from the arguments, and a change
 * to the tab invalidates the shared VAT rates.
 */
#include "app/windows/vat_tab_unit.h"

#include "app/app.h"
#include "http/console_registry.h"
#include "receipt/vat_rates.h"

namespace tarvo {

// Serializes the tab state as its name string rather than its numeric value.
void to_json(nlohmann::json& json, VatTabState state) { json = VatStateName(state); }

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(VatView, state, boxes, boxes_editable, button1_caption, button1_enabled, focus,
                                   info, busy)

VatTabUnit::VatTabUnit(App& app) : app_(app) {}

VatTabUnit::~VatTabUnit() = default;

VatTab& VatTabUnit::Tab() {
  // Built lazily, so the app's loop and message boxes are reached only when a console first needs
  // the tab.
  if (!tab_) {
    tab_ = std::make_unique<VatTab>(app_.loop(), app_.MessageBoxes(),
                                    // The scan loop reads the rates again before its next receipt.
                                    [] { TheVatRates().Invalidate(); });
  }
  return *tab_;
}

void VatTabUnit::Register(ConsoleRegistry& registry) {
  registry.AddView("vat", [this](uint64_t) -> nlohmann::json { return Tab().View(); });
  registry.AddCommand("vat_activate", [this] { Tab().Activate(); });
  registry.AddCommand("vat_refresh", [this] { Tab().Refresh(); });
  registry.AddCommand("vat_button1", [this] { Tab().PressButton1(); });
  registry.AddAction("vat_set", [this](const ConsoleArgs& args, std::string& error) {
    // Number fills a double, which is truncated to int, so 2.7 reaches SetBox as 2; a missing or
    // non-numeric index fails with the error text.
    double index = -1;
    if (!args.Number("index", index)) {
      error = "Valoare invalida pentru index";
      return false;
    }
    return Tab().SetBox(static_cast<int>(index), args.String("text"), error);
  });
}

}  // namespace tarvo
