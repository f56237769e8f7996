// The web pages allowed to print: the question put to the operator when a
// page of an unknown origin tries the print API ("Permiteti site-ului ...
// sa tipareasca bonuri fiscale?"), and the approved list in the settings,
// kept in the setting PrintOrigins. The print service judges origins with
// the same PrintOrigins object on its own threads.
//
// Thread contract: the panel runs on the main thread; its PrintOrigins is
// shared with the HTTP connection threads (it guards itself). A question
// noted on a connection thread reaches the journal through PostToMain.
#pragma once

#include <string>

#include "http/print_origins.h"

namespace tarvo {

class App;
class ConsoleRegistry;

class PrintOriginsPanel {
 public:
  explicit PrintOriginsPanel(App& app);
  ~PrintOriginsPanel();

  // At start-up: the approved list from the settings.
  void Start();
  PrintOrigins& Origins() { return origins_; }

  bool Allow(const std::string& origin, std::string& error);
  void Refuse(const std::string& origin);
  bool Remove(const std::string& origin, std::string& error);

  void Register(ConsoleRegistry& registry);

 private:
  bool Save(std::string& error);

  App& app_;
  PrintOrigins origins_;
};

}  // namespace tarvo
