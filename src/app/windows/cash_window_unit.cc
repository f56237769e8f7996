/*
 * Keeps at most one cash deposit or withdrawal window and exposes it to the console registry as a
 * "cash" view plus actions to open, type, confirm and close. A new window is made only once the
 * previous one is closed and no longer busy. Until then the old one stays owned but hidden by
 * Window(). Every action but cash_open looks up the current window at call time and fails with an
 * error when none is open.
 */
#include "app/windows/cash_window_unit.h"

#include "app/app.h"
#include "http/console_registry.h"

namespace tarvo {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE(CashView, closed, mode, title, input, status, confirm_caption, confirm_enabled,
                                   colour, busy)

CashWindowUnit::CashWindowUnit(App& app) : app_(app) {}

CashWindowUnit::~CashWindowUnit() = default;

bool CashWindowUnit::Open(int mode, std::string& error) {
  // An open window makes Open succeed without touching it, so Open(1) while a deposit window is
  // shown leaves the deposit window in place.
  if (window_ && !window_->Closed()) return true;  // already shown
  // A window closed while its query still runs is kept until the query has
  // reported: destroying it would wait for the device here, on the loop.
  if (window_ && window_->Busy()) {
    error = "Operatiunea anterioara cu numerar nu s-a terminat";
    return false;
  }
  // Assigning here destroys the previous window, which by now is closed and idle.
  window_ = std::make_unique<TF_Depuneri_Retragere>(app_.loop(), app_.MessageBoxes(), mode);
  window_->Show();
  return true;
}

// A closed window still owned by window_ reads as null here.
TF_Depuneri_Retragere* CashWindowUnit::Window() { return window_ && !window_->Closed() ? window_.get() : nullptr; }

void CashWindowUnit::Register(ConsoleRegistry& registry) {
  registry.AddView("cash", [this](uint64_t) -> nlohmann::json {
    TF_Depuneri_Retragere* window = Window();
    if (window == nullptr) return nullptr;
    return window->View();
  });
  registry.AddAction("cash_open", [this](const ConsoleArgs& args, std::string& error) {
    double mode = -1;
    // The mode arrives as a JSON number; only exactly 0 or 1 pass, so 0.5 or a missing key is
    // refused before the cast below.
    if (!args.Number("mode", mode) || (mode != 0 && mode != 1)) {
      error = "Valoare invalida pentru mode";
      return false;
    }
    return Open(static_cast<int>(mode), error);
  });
  // Each wrapped action resolves the window when it runs rather than capturing it, since Open can
  // replace the window between calls.
  auto on_window = [this, &registry](const char* name,
                                     std::function<bool(TF_Depuneri_Retragere&, const ConsoleArgs&, std::string&)> fn) {
    registry.AddAction(name, [this, fn](const ConsoleArgs& args, std::string& error) {
      TF_Depuneri_Retragere* window = Window();
      if (window == nullptr) {
        error = "Fereastra de numerar nu este deschisa";
        return false;
      }
      return fn(*window, args, error);
    });
  };
  on_window("cash_input", [](TF_Depuneri_Retragere& window, const ConsoleArgs& args, std::string&) {
    window.SetInput(args.String("text"));
    return true;
  });
  on_window("cash_confirm", [](TF_Depuneri_Retragere& window, const ConsoleArgs&, std::string& error) {
    if (window.PressConfirm()) return true;
    // A refused confirm reports the window's current confirm caption as the error text.
    error = window.View().confirm_caption;
    return false;
  });
  on_window("cash_close", [](TF_Depuneri_Retragere& window, const ConsoleArgs&, std::string&) {
    window.PressExit();
    return true;
  });
}

}  // namespace tarvo
