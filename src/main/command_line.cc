#include "main/command_line.h"

#include <algorithm>

#include "common/text.h"

namespace tarvo {

std::string CommandLine::Value(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> CommandLine::Values(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

bool ParseCommandLine(const std::vector<std::string>& args, const std::vector<std::string>& value_options,
                      CommandLine& parsed, std::string& error) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!StartsWith(arg, "--") || arg == "--") {
      if (parsed.subcommand.empty() && parsed.words.empty()) {
        parsed.subcommand = arg;
      } else {
        parsed.words.push_back(arg);
      }
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    size_t equals = name.find('=');
    bool inline_value = equals != std::string::npos;
    if (inline_value) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    if (std::find(value_options.begin(), value_options.end(), name) == value_options.end()) {
      error = "unknown option --" + name;
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        error = "option --" + name + " needs a value";
        return false;
      }
      value = args[++i];
    }
    parsed.options[name].push_back(value);
  }
  return true;
}

}  // namespace tarvo
