// The main window's field for the client's fiscal code of the next fiscal
// receipt: shows the core's pending code and sets it.
//
// Thread contract: main thread only.
#pragma once

namespace tarvo {

class ConsoleRegistry;
class PendingCif;

class CifPanel {
 public:
  explicit CifPanel(PendingCif& cif) : cif_(cif) {}

  void Register(ConsoleRegistry& registry);

 private:
  PendingCif& cif_;
};

}  // namespace tarvo
