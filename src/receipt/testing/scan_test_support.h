// Test support for the scan loop and the receipt run: timings short enough
// for tests, receipt file lines, and the driver state the application sets
// up at start, fresh for each test. One test thread; header-only.
#pragma once

#include <string>
#include <vector>

#include "config/testing/settings_home.h"
#include "device/catalogue.h"
#include "receipt/article_store.h"
#include "receipt/scan_loop.h"
#include "receipt/vat_rates.h"

namespace tarvo::testing {

inline Thread_scanare::Options QuickScanOptions() {
  Thread_scanare::Options options;
  options.cycle_wait_ms = 20;
  options.idle_wait_ms = 20;
  options.failed_connection_wait_ms = 20;
  options.startup_retry_wait_ms = 20;
  options.notification_pause_ms = 1;
  options.reconnect_pause_ms = 50;
  options.port_retry_wait_ms = 20;
  options.loader_poll_ms = 10;
  options.stable_look_ms = 10;
  return options;
}

// Receipt file lines in the point of sale's format: a sale of an article
// that the driver programs on the fly, a payment, and the file they make.
inline std::string SaleLine(const std::string& name, const std::string& price, const std::string& quantity = "1") {
  return "S,1,______,_,__;" + name + ";" + price + ";" + quantity + ";1;0;1;0;0;BUC";
}
inline std::string PaymentLine(const std::string& method, const std::string& amount) {
  return "T,1,______,_,__;" + method + ";" + amount + ";;;;";
}
inline std::string ReceiptText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

// Settings and catalogue as at start-up, with the VAT rates
// and the article store emptied.
inline bool InitDriverState(SettingsHome& home, std::string& error) {
  if (!home.LoadSettings(error)) return false;
  BuildCatalogue();
  TheVatRates().ResetForTest();
  TheArticleStore().Clear();
  return true;
}

}  // namespace tarvo::testing
