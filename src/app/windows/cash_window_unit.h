// The cash window ("Depune Numerar", "Retrage Numerar") on the console: one
// window per operation; the next opens afresh once the last one has closed
// and no longer waits for the device.
//
// Thread contract: main thread only.
#pragma once

#include <memory>
#include <string>

#include "operations/cash_window.h"

namespace tarvo {

class App;
class ConsoleRegistry;

class CashWindowUnit {
 public:
  explicit CashWindowUnit(App& app);
  ~CashWindowUnit();

  // Mode 0 deposit, 1 withdrawal. False while the window of an earlier
  // operation still waits for the device.
  bool Open(int mode, std::string& error);
  // The open window, or null once it has closed.
  TF_Depuneri_Retragere* Window();

  void Register(ConsoleRegistry& registry);

 private:
  App& app_;
  std::unique_ptr<TF_Depuneri_Retragere> window_;
};

}  // namespace tarvo
