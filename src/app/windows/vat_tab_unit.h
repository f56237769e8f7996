// The "Cote TVA" tab on the console; it lives as long as the core and tells
// the receipt side to read the rates again after a change.
//
// Thread contract: main thread only.
#pragma once

#include <memory>

#include "operations/vat_tab.h"

namespace tarvo {

class App;
class ConsoleRegistry;

class VatTabUnit {
 public:
  explicit VatTabUnit(App& app);
  ~VatTabUnit();

  VatTab& Tab();

  void Register(ConsoleRegistry& registry);

 private:
  App& app_;
  std::unique_ptr<VatTab> tab_;
};

}  // namespace tarvo
