// Parsing of tarvo's command line: a subcommand, "--name value" options
// (repeatable ones collect every value) and the remaining words. Pure.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarvo {

struct CommandLine {
  std::string subcommand;
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> words;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  // The last value given for an option, or fallback.
  std::string Value(const std::string& name, const std::string& fallback = "") const;
  std::vector<std::string> Values(const std::string& name) const;
};

// Options that take a value; anything else starting with "--" is an error.
bool ParseCommandLine(const std::vector<std::string>& args, const std::vector<std::string>& value_options,
                      CommandLine& parsed, std::string& error);

}  // namespace tarvo
