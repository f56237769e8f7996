/*
 * Turns tarvo's argv into one of four answers: help text, a version request, a usage error with a
 * hint, or a checked command. One table of subcommands, built once, drives all of it. It supplies
 * the option names ParseCommandLine accepts, the checks made per subcommand, and both help texts,
 * so help and accepted options come from the same entries. ParseInvocation first finds the
 * subcommand so that errors are blamed on it. It then parses, answers help and version, and checks
 * options, words and numbers last.
 */
#include "main/invocation.h"

#include <algorithm>
#include <set>

#include "common/text.h"

namespace tarvo {
namespace {

// Shared entries: several subcommands list the same OptionHelp, so its help reads the same
// everywhere. The fields in order are name, value name, meaning, default text and, for extra-port,
// repeatable.
const OptionHelp kHomeOption{"home", "DIR",
                             "folder holding settings.ini, the logs and the receipt folders; "
                             "made (mode 0700) when missing",
                             "the folder of the tarvo executable"};
const OptionHelp kRunningHomeOption{"home", "DIR", "home folder of the running 'tarvo run'",
                                    "the folder of the tarvo executable"};
const OptionHelp kPortOption{"port", "PATH", "serial port of the printer, for this run only",
                             "SERIALCOMPORT of settings.ini"};
const OptionHelp kSpeedOption{"speed", "N", "serial speed in bits per second, for this run only",
                              "SERIALCOMSPEED of settings.ini (115200)"};
const OptionHelp kExtraPortOption{"extra-port", "GLOB",
                                  "also look at the paths matching GLOB when listing or searching ports "
                                  "(a simulator's link, a port without a driver entry)",
                                  "", true};

// This order is the order of the Usage lines and of the subcommand list in GeneralHelp. Each entry
// gives the name, word synopsis, summary, options, detail lines and examples. Names must stay at
// most 10 characters, because GeneralHelp pads each one to 10 columns.
std::vector<SubcommandHelp> BuildSubcommands() {
  return {
      {"run",
       "[AUTO_START_REZIDENT|FOREGROUND]",
       "start the resident driver, its web console and the HTTP print service",
       {kHomeOption,
        {"http-port", "N", "port of the console and the print API on 127.0.0.1 (0: any free port)", "4040"},
        kExtraPortOption},
       {"AUTO_START_REZIDENT  start printing from the scan folder at once, on the port of settings.ini",
        "FOREGROUND           open with the console in front (the default without a word)",
        "The console's address is printed; the link that opens it, with this run's token, is written",
        "to console.link in the home folder (mode 0640: the program's user and its group), where",
        "'tarvo console' reads it.",
        "SIGINT or SIGTERM lets a receipt being printed finish, then ends the program.",
        "A second 'tarvo run' on the same home folder prints the running copy's console link,",
        "opens it on a desktop as 'tarvo console' does, and ends."},
       {"tarvo run --home /var/lib/tarvo AUTO_START_REZIDENT", "tarvo run --home ~/tarvo --http-port 4141"}},
      {"console",
       "",
       "print the link that opens the running program's console, and open it in the desktop's browser",
       {kRunningHomeOption},
       {"Reads console.link in the home folder: only the program's user and the members of its group",
        "may. The link (http://127.0.0.1:PORT/?token=...) opens the console in a browser, which then",
        "keeps a session until it is closed or Tarvo starts again; any other browser sees only how",
        "to open the console. With a desktop (DISPLAY or WAYLAND_DISPLAY set) the link is opened with",
        "xdg-open. Ends with status 1, saying why, when no program runs with that home folder or its",
        "console.link cannot be read by this account."},
       {"tarvo console --home /var/lib/tarvo"}},
      {"exec",
       "LINE...",
       "run command texts on the printer, in order, and print each answer",
       {kHomeOption, kPortOption, kSpeedOption},
       {"A command text is the decimal command code, a comma and the input values",
        "separated by [\\t] or ^ (for example \"95,5[\\t]7\"). The answers are printed as",
        "[Answer] blocks; the first refused command ends the run with status 1."},
       {"tarvo exec --home ~/tarvo --port /dev/ttyUSB0 90,1 \"70,0\""}},
      {"probe",
       "",
       "ask the printer for its serial number",
       {kHomeOption, kPortOption, kSpeedOption},
       {"Prints SerialNumber=... and ends with status 0, or says why the device did not answer."},
       {"tarvo probe --home ~/tarvo --port /dev/serial/by-id/usb-FTDI_FT232R-if00-port0"}},
      {"ports",
       "",
       "list the serial ports that have a device behind them",
       {kExtraPortOption},
       {"Looks at /dev/ttyUSB*, /dev/ttyACM*, /dev/ttyS*, /dev/ttyAMA* and /dev/rfcomm*."},
       {"tarvo ports", "tarvo ports --extra-port '/tmp/shop/tty*'"}},
      {"version", "", "print the program's version", {}, {}, {"tarvo version"}},
      {"help", "[SUBCOMMAND]", "print this help, or the help of one subcommand", {}, {}, {"tarvo help run"}},
  };
}

std::string OptionSynopsis(const OptionHelp& option) {
  return "--" + option.name + " " + option.value_name;
}

// For run this gives "tarvo run [--home DIR] [--http-port N] [--extra-port GLOB]...
// [AUTO_START_REZIDENT|FOREGROUND]".
std::string Synopsis(const SubcommandHelp& subcommand) {
  std::string text = "tarvo " + subcommand.name;
  for (const auto& option : subcommand.options) {
    text += " [" + OptionSynopsis(option) + "]" + (option.repeatable ? "..." : "");
  }
  if (!subcommand.words.empty()) text += " " + subcommand.words;
  return text;
}

std::string HelpHint(const std::string& subcommand) {
  // With no known subcommand, the hint points to the general help.
  if (subcommand.empty()) return "Run 'tarvo --help' for the subcommands.";
  return "Run 'tarvo " + subcommand + " --help' for its options.";
}

Invocation UsageError(const std::string& subcommand, const std::string& message) {
  Invocation result;
  result.kind = InvocationKind::kUsageError;
  // For example, UsageError("run", "unknown option --colour") gives "tarvo run: unknown option
  // --colour", then "Run 'tarvo run --help' for its options.", each on its own line.
  result.text = (subcommand.empty() ? "tarvo: " : "tarvo " + subcommand + ": ") + message + "\n" +
                HelpHint(subcommand) + "\n";
  return result;
}

Invocation Help(const std::string& text) {
  Invocation result;
  result.kind = InvocationKind::kHelp;
  result.text = text;
  return result;
}

bool ValidNumber(const std::string& text, int low, int high) {
  int value = 0;
  // Both bounds are inclusive: for http-port, 0 and 65535 pass and 65536 does not.
  return ParseInt32(text, value) && value >= low && value <= high;
}

// The options, words and values a subcommand accepts; empty when all are right.
std::string CheckSubcommand(const SubcommandHelp& subcommand, const CommandLine& args) {
  // help and version are flags that every subcommand parses, so they are never treated as a
  // foreign option.
  for (const auto& [name, values] : args.options) {
    if (name == "help" || name == "version") continue;
    bool known = std::any_of(subcommand.options.begin(), subcommand.options.end(),
                             [&](const OptionHelp& option) { return option.name == name; });
    // An option that ParseCommandLine accepted but this subcommand does not list ends up here, as
    // --home does on ports.
    if (!known) return "option --" + name + " does not apply to this subcommand";
  }
  // Only the last value is checked, because Value returns the last one: "--http-port web
  // --http-port 80" passes.
  if (args.Has("http-port") && !ValidNumber(args.Value("http-port"), 0, 65535)) {
    return "--http-port '" + args.Value("http-port") + "' is not a port number (0 to 65535)";
  }
  if (args.Has("speed") && !ValidNumber(args.Value("speed"), 1, 4000000)) {
    return "--speed '" + args.Value("speed") + "' is not a speed in bits per second";
  }
  // Words are checked per subcommand. exec needs at least one, run takes at most one, and probe,
  // ports, version and console take none. help is answered before this point is reached.
  if (subcommand.name == "exec" && args.words.empty()) return "no command text given";
  if (subcommand.name == "run") {
    if (args.words.size() > 1) return "unexpected word '" + args.words[1] + "'";
    if (!args.words.empty()) {
      // The word is compared in upper case, so "foreground" passes while args keeps it as typed.
      std::string word = ToUpperAscii(args.words[0]);
      if (word != "AUTO_START_REZIDENT" && word != "FOREGROUND") {
        return "unexpected word '" + args.words[0] + "' (AUTO_START_REZIDENT or FOREGROUND)";
      }
    }
  }
  if ((subcommand.name == "probe" || subcommand.name == "ports" || subcommand.name == "version" ||
       subcommand.name == "console") &&
      !args.words.empty()) {
    return "unexpected word '" + args.words[0] + "'";
  }
  return "";
}

// The union of every subcommand's option names, each listed once. Parsing against the union lets a
// known option on the wrong subcommand be reported as not applying, rather than as unknown.
std::vector<std::string> AllValueOptions() {
  std::set<std::string> names;
  for (const auto& subcommand : Subcommands()) {
    for (const auto& option : subcommand.options) names.insert(option.name);
  }
  return {names.begin(), names.end()};
}

}  // namespace

const std::vector<SubcommandHelp>& Subcommands() {
  // Built on first use and never changed afterwards, so the pointers FindSubcommand returns stay
  // valid for the life of the program.
  static const std::vector<SubcommandHelp> table = BuildSubcommands();
  return table;
}

const SubcommandHelp* FindSubcommand(const std::string& name) {
  for (const auto& subcommand : Subcommands()) {
    if (subcommand.name == name) return &subcommand;
  }
  return nullptr;
}

std::string GeneralHelp() {
  std::string text =
      "tarvo: resident driver for Daisy fiscal printers, with a web console and an HTTP print service\n\n"
      "Usage:\n";
  for (const auto& subcommand : Subcommands()) text += "  " + Synopsis(subcommand) + "\n";
  text += "\nSubcommands:\n";
  for (const auto& subcommand : Subcommands()) {
    // Pads each name to 10 columns: "console" gets three spaces before its summary.
    text += "  " + subcommand.name + std::string(10 - subcommand.name.size(), ' ') + subcommand.summary + "\n";
  }
  text +=
      "\n  -h, --help   this help; 'tarvo SUBCOMMAND --help' for one subcommand's options\n"
      "  --version    the program's version\n"
      "\nExit status: 0 done, 1 failed (the reason is on standard error), 2 usage error.\n";
  return text;
}

std::string SubcommandHelpText(const SubcommandHelp& subcommand) {
  std::string text = "Usage: " + Synopsis(subcommand) + "\n\n" + subcommand.summary + "\n";
  if (!subcommand.options.empty()) {
    text += "\nOptions:\n";
    for (const auto& option : subcommand.options) {
      text += "  " + OptionSynopsis(option) + "\n      " + option.meaning;
      if (option.repeatable) text += " (may be repeated)";
      if (!option.default_text.empty()) text += "\n      default: " + option.default_text;
      text += "\n";
    }
  }
  // The help flag is listed for every subcommand, after the options, or right after the summary
  // when there are none.
  text += "  -h, --help\n      this help\n";
  if (!subcommand.details.empty()) {
    text += "\n";
    for (const auto& line : subcommand.details) text += line + "\n";
  }
  if (!subcommand.examples.empty()) {
    text += "\nExamples:\n";
    for (const auto& example : subcommand.examples) text += "  " + example + "\n";
  }
  return text;
}

Invocation ParseInvocation(const std::vector<std::string>& argv) {
  CommandLine args;
  std::string error;
  // The subcommand is looked for first, so a mistake is blamed on the right one.
  std::string named;
  // The first non-empty word not starting with '-' decides the name, which stays empty when that
  // word is no known subcommand. An option's value met first, like "/x" in "--home /x run", also
  // ends the search with no name.
  for (const auto& word : argv) {
    if (!word.empty() && word[0] != '-') {
      named = FindSubcommand(word) != nullptr ? word : "";
      break;
    }
  }
  // Every subcommand's options and both flags are accepted here; CheckSubcommand decides later
  // which ones apply.
  if (!ParseCommandLine(argv, AllValueOptions(), args, error, {"help", "version"})) return UsageError(named, error);
  if (args.subcommand == "help") {
    // Only the first word after help is read: "help exec" gives exec's help.
    if (args.words.empty()) return Help(GeneralHelp());
    const SubcommandHelp* topic = FindSubcommand(args.words[0]);
    if (topic == nullptr) return UsageError("help", "unknown subcommand '" + args.words[0] + "'");
    return Help(SubcommandHelpText(*topic));
  }
  const SubcommandHelp* subcommand = FindSubcommand(args.subcommand);
  // Help and version are answered only with no subcommand or a known one, so "bogus --help" falls
  // through to the unknown-subcommand error. Help wins over version and over any mistake
  // CheckSubcommand would find.
  if (args.subcommand.empty() || subcommand != nullptr) {
    if (args.Has("help")) return Help(subcommand == nullptr ? GeneralHelp() : SubcommandHelpText(*subcommand));
    if (args.Has("version") || args.subcommand == "version") {
      Invocation result;
      result.kind = InvocationKind::kVersion;
      // A version request on a subcommand still has that subcommand's options and words checked,
      // as in "version extra". With no subcommand, nothing is checked.
      if (subcommand != nullptr) {
        std::string problem = CheckSubcommand(*subcommand, args);
        if (!problem.empty()) return UsageError(args.subcommand, problem);
      }
      return result;
    }
  }
  if (args.subcommand.empty()) return UsageError("", "no subcommand given");
  if (subcommand == nullptr) return UsageError("", "unknown subcommand '" + args.subcommand + "'");
  std::string problem = CheckSubcommand(*subcommand, args);
  if (!problem.empty()) return UsageError(args.subcommand, problem);
  Invocation result;
  result.kind = InvocationKind::kCommand;
  // The checked arguments move into the result that the caller acts on.
  result.args = std::move(args);
  return result;
}

}  // namespace tarvo
