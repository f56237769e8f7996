// The operator functions of the application core: the X and Z reports of the
// main window, and the reports window, the cash window and the VAT tab, which
// the core owns and the console shows.
#include "app/app.h"
#include "common/main_loop.h"
#include "device/command_thread.h"
#include "receipt/vat_rates.h"

namespace tarvo {

void App::RunXReport() { RunDeviceCommand("69,3"); }

void App::RunZReport() {
  if (z_report_running_) return;
  z_report_running_ = true;
  // The command execution reads the day's totals first and runs the Z steps after it.
  RunDeviceCommand("69,1N", [this](Thread_Command_Execution& ended) {
    z_report_running_ = false;
    if (!ended.Success()) ShowMessage(ended.Error());
  });
}

void App::OpenReportsWindow() {
  if (!reports_window_) {
    reports_window_ = std::make_unique<TFormaRapoarte>(loop_, MessageBoxes());
  }
  reports_window_->Show();
}

bool App::OpenCashWindow(int mode, std::string& error) {
  if (cash_window_ && !cash_window_->Closed()) return true;  // already shown
  // A window closed while its query still runs is kept until the query has
  // reported: destroying it would wait for the device here, on the loop.
  if (cash_window_ && cash_window_->Busy()) {
    error = "Operatiunea anterioara cu numerar nu s-a terminat";
    return false;
  }
  cash_window_ = std::make_unique<TF_Depuneri_Retragere>(
      loop_, MessageBoxes(), mode);
  cash_window_->Show();
  return true;
}

TF_Depuneri_Retragere* App::CashWindow() {
  return cash_window_ && !cash_window_->Closed() ? cash_window_.get() : nullptr;
}

VatTab& App::VatRatesTab() {
  if (!vat_tab_) {
    vat_tab_ = std::make_unique<VatTab>(
        loop_, MessageBoxes(),
        // The scan loop reads the rates again before its next receipt.
        [] { TheVatRates().Invalidate(); });
  }
  return *vat_tab_;
}

}  // namespace tarvo
