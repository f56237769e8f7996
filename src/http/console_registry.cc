/*
 * Keeps the console's views, panels, actions and file sources in tables filled at start-up and
 * read by State, Run and File. State calls every view in registration order and folds their
 * answers into one JSON object. Run hands a request to the action named by its "action" field, and
 * File asks the named source where a file lies. The request hook, when set, runs at the start of
 * State and Run.
 */
#include "http/console_registry.h"

#include <stdexcept>

#include "common/text.h"

namespace tarvo {

std::string ConsoleArgs::Text(const char* name) const {
  // A field that is absent, null, a number or an object all give the same empty text.
  if (!body_.contains(name)) return "";
  const nlohmann::json& value = body_[name];
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_string()) return value.get<std::string>();
  return "";
}

std::string ConsoleArgs::String(const char* name) const {
  return body_.contains(name) && body_[name].is_string() ? body_[name].get<std::string>() : std::string();
}

// On false, `value` is left as it was. A JSON number is taken as a double; a string counts only
// when its trimmed text passes ParseInt32, and it is stored as that whole number.
bool ConsoleArgs::Number(const char* name, double& value) const {
  if (!body_.contains(name)) return false;
  const nlohmann::json& argument = body_[name];
  if (argument.is_number()) {
    value = argument.get<double>();
    return true;
  }
  int whole = 0;
  if (argument.is_string() && ParseInt32(Trim(argument.get<std::string>()), whole)) {
    value = whole;
    return true;
  }
  return false;
}

void ConsoleRegistry::AddView(const std::string& key, View view) {
  if (key.empty()) throw std::logic_error("a console view needs a key");
  views_.push_back({key, std::move(view), /*panel=*/false});
}

void ConsoleRegistry::AddPanel(const std::string& name, View view) {
  // Unlike a view's key, a panel's name is not checked; it shows only in the error State throws.
  views_.push_back({name, std::move(view), /*panel=*/true});
}

void ConsoleRegistry::AddAction(const std::string& name, Action action) {
  if (!actions_.emplace(name, std::move(action)).second) {
    throw std::logic_error("console action registered twice: " + name);
  }
}

void ConsoleRegistry::AddCommand(const std::string& name, std::function<void()> command) {
  // The command shares the action table, so registering a command and an action under one name
  // throws in AddAction.
  AddAction(name, [command = std::move(command)](const ConsoleArgs&, std::string&) {
    command();
    return true;
  });
}

nlohmann::json ConsoleRegistry::State(uint64_t since) const {
  if (request_hook_) request_hook_();
  nlohmann::json state{{"ok", true}};
  for (const auto& entry : views_) {
    if (!entry.panel) {
      state[entry.name] = entry.view(since);
      continue;
    }
    nlohmann::json part = entry.view(since);
    if (!part.is_object()) throw std::logic_error("console panel " + entry.name + " gave no object");
    // update overwrites, so a panel member named like "ok", a window key or an earlier panel's
    // member replaces it; the later registration wins.
    state.update(part);
  }
  return state;
}

bool ConsoleRegistry::Run(const nlohmann::json& request, bool& ok, std::string& error) const {
  if (request_hook_) request_hook_();
  // A request without "action" looks up "", found only if an action was registered under that
  // name; on false, ok and error are not touched.
  auto found = actions_.find(request.value("action", ""));
  if (found == actions_.end()) return false;
  // ConsoleArgs keeps a reference to `request`, so the arguments are valid only during this call.
  ok = found->second(ConsoleArgs(request), error);
  return true;
}

void ConsoleRegistry::AddFileSource(const std::string& source, FileSource files) {
  // Registering the same source again replaces the earlier one without error.
  file_sources_[source] = std::move(files);
}

std::optional<PathBeneath> ConsoleRegistry::File(const std::string& source, const std::string& folder,
                                                 const std::string& name) const {
  auto found = file_sources_.find(source);
  if (found == file_sources_.end()) return std::nullopt;
  return found->second(folder, name);
}

}  // namespace tarvo
