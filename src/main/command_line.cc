/*
 * Splits an argument list into a subcommand, option values and the remaining words, checking each
 * option against the caller's lists of value options and flags. ParseCommandLine fills a
 * CommandLine that Value and Values then read. It stops at the first mistake and keeps what was
 * parsed up to that point. It never clears what `parsed` already held, so a second call adds to
 * the first.
 */
#include "main/command_line.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace tarvo {

std::string CommandLine::Value(const std::string& name, const std::string& fallback) const {
  auto it = options.find(name);
  // A flag is stored as one empty value, so Value of a flag given on the line returns "" and not
  // the fallback.
  return it == options.end() || it->second.empty() ? fallback : it->second.back();
}

std::vector<std::string> CommandLine::Values(const std::string& name) const {
  auto it = options.find(name);
  return it == options.end() ? std::vector<std::string>{} : it->second;
}

bool ParseCommandLine(const std::vector<std::string>& args, const std::vector<std::string>& value_options,
                      CommandLine& parsed, std::string& error, const std::vector<std::string>& flag_options) {
  auto listed = [](const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" && listed(flag_options, "help")) {
      parsed.options["help"].push_back("");
      continue;
    }
    // Only "-" followed by a letter is a short option; "-5" or a lone "-" falls through and is
    // taken as a word.
    bool short_option = arg.size() > 1 && arg[0] == '-' && arg[1] != '-' && std::isalpha(static_cast<unsigned char>(arg[1]));
    if (short_option) {
      error = "unknown option " + arg;
      return false;
    }
    // A lone "--" is a plain word here, not an end of options. The first word becomes the
    // subcommand; an empty argument leaves it empty, so the next word takes its place.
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
    // The split is at the first '=', so the value may hold more of them: "--x=a=b" gives name "x"
    // and value "a=b".
    size_t equals = name.find('=');
    bool inline_value = equals != std::string::npos;
    if (inline_value) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    // Flags are looked up first, so a name in both lists acts as a flag.
    if (listed(flag_options, name)) {
      if (inline_value) {
        error = "option --" + name + " takes no value";
        return false;
      }
      parsed.options[name].push_back("");
      continue;
    }
    if (!listed(value_options, name)) {
      error = "unknown option --" + name;
      return false;
    }
    if (!inline_value) {
      if (i + 1 >= args.size()) {
        error = "option --" + name + " needs a value";
        return false;
      }
      // The next argument is taken as it is, even one starting with "--": "--home --help" sets
      // home to "--help".
      value = args[++i];
    }
    parsed.options[name].push_back(value);
  }
  return true;
}

}  // namespace tarvo
