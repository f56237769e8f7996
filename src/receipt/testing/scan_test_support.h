// Test support for the scan loop and the receipt run: timings short enough
// for tests, and the driver state the application sets up at start, fresh
// for each test. One test thread; header-only.
#pragma once

#include <string>

#include "config/testing/settings_home.h"
#include "device/catalogue.h"
#include "receipt/article_store.h"
#include "receipt/fprint.h"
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

// Settings, catalogue and line converter as at start-up, with the VAT rates
// and the article store emptied.
inline bool InitDriverState(SettingsHome& home, std::string& error) {
  if (!home.LoadSettings(error)) return false;
  BuildCatalogue();
  InstallFPrintConverter();
  TheVatRates().ResetForTest();
  TheArticleStore().Clear();
  return true;
}

}  // namespace tarvo::testing
