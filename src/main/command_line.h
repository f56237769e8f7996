// Parsing of tarvo's command line: a subcommand, "--name value" options
// (repeatable ones collect every value), flags and the remaining words. Pure.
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

// value_options take a value ("--name value" or "--name=value"); flag_options
// take none and are recorded with an empty value; "-h" stands for "--help"
// when "help" is a flag. Any other word starting with "--", or with "-" and a
// letter, is an error naming it.
bool ParseCommandLine(const std::vector<std::string>& args, const std::vector<std::string>& value_options,
                      CommandLine& parsed, std::string& error, const std::vector<std::string>& flag_options = {});

}  // namespace tarvo
