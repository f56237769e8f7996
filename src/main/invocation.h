// What a tarvo command line asks for: a subcommand with checked options and
// words, a help text, the version, or a usage error that names the offending
// word. The subcommands, their options, defaults and examples live in one
// table here, so the help texts and the checks cannot drift apart. Pure.
#pragma once

#include <string>
#include <vector>

#include "main/command_line.h"

namespace tarvo {

struct OptionHelp {
  std::string name;        // without the leading "--"
  std::string value_name;  // "DIR", "N", ...
  std::string meaning;
  std::string default_text;  // empty: no default worth saying
  bool repeatable = false;
};

struct SubcommandHelp {
  std::string name;
  std::string words;  // the synopsis of the words after the options
  std::string summary;
  std::vector<OptionHelp> options;
  std::vector<std::string> details;   // lines about the words and the behaviour
  std::vector<std::string> examples;  // whole command lines
};

const std::vector<SubcommandHelp>& Subcommands();
const SubcommandHelp* FindSubcommand(const std::string& name);

std::string GeneralHelp();
std::string SubcommandHelpText(const SubcommandHelp& subcommand);

enum class InvocationKind { kCommand, kHelp, kVersion, kUsageError };

struct Invocation {
  InvocationKind kind = InvocationKind::kUsageError;
  CommandLine args;  // kCommand: the subcommand, its options and words
  std::string text;  // kHelp: the help text; kUsageError: the message (with a hint)
};

Invocation ParseInvocation(const std::vector<std::string>& argv);

// Exit status for a usage error, as shells and service managers expect.
constexpr int kUsageExitStatus = 2;

}  // namespace tarvo
