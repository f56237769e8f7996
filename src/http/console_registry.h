// The console's windows and panels, registered by name: what each adds to the
// state the page polls, and the actions it takes. The console API routes to
// them and knows none of them; adding a window adds one registration.
//
// Thread contract: main thread only. Units register before the HTTP service
// starts; the console API reaches State and Run through
// MainLoop::TryRunOnMain, never from a connection thread directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/open_no_follow.h"

namespace tarvo {

// The fields of one console request, read leniently as the page sends them.
class ConsoleArgs {
 public:
  explicit ConsoleArgs(const nlohmann::json& body) : body_(body) {}

  bool Has(const char* name) const { return body_.contains(name); }
  // A string as it is, a boolean as "1" or "0", anything else "".
  std::string Text(const char* name) const;
  // Only a string; anything else "".
  std::string String(const char* name) const;
  // A JSON number or the text of a whole number.
  bool Number(const char* name, double& value) const;
  const nlohmann::json& Body() const { return body_; }

 private:
  const nlohmann::json& body_;
};

class ConsoleRegistry {
 public:
  // Fills in what the page shows; `since` is the newest event the page has.
  using View = std::function<nlohmann::json(uint64_t since)>;
  // True when the action was carried out; false with the reason shown to
  // the operator (which may be empty).
  using Action = std::function<bool(const ConsoleArgs& args, std::string& error)>;

  // A window's state under its own key of the page's state.
  void AddView(const std::string& key, View view);
  // A panel of the main window: the members of its view go straight into
  // the page's state.
  void AddPanel(const std::string& name, View view);
  void AddAction(const std::string& name, Action action);
  // A button that takes no fields and is never refused.
  void AddCommand(const std::string& name, std::function<void()> command);
  // Files a window hands to the page (downloads, a PDF to view): the source
  // answers where `name` lies inside the folder it knows as `folder` (a
  // folder it trusts and the names below it, opened by the console API
  // without following links), or nothing when it does not serve that file.
  using FileSource = std::function<std::optional<PathBeneath>(const std::string& folder, const std::string& name)>;
  void AddFileSource(const std::string& source, FileSource files);
  std::optional<PathBeneath> File(const std::string& source, const std::string& folder, const std::string& name) const;
  // Runs before every state or action request (the console's heartbeat).
  void SetRequestHook(std::function<void()> hook) { request_hook_ = std::move(hook); }

  nlohmann::json State(uint64_t since) const;
  // False when no unit has registered the request's action.
  bool Run(const nlohmann::json& request, bool& ok, std::string& error) const;

 private:
  struct Entry {
    std::string name;  // a window's key in the state, or a panel's name
    View view;
    bool panel;
  };
  std::vector<Entry> views_;
  std::map<std::string, Action> actions_;
  std::map<std::string, FileSource> file_sources_;
  std::function<void()> request_hook_;
};

}  // namespace tarvo
