/*
 * Checks the command-line parser and the layer above it that turns argv into help, a version
 * request, a usage error or a command. The ParseCommandLine cases trace inline and separate
 * values, flags and words. A table of ParseInvocation cases fixes the kind and the wording of each
 * answer. The last test holds the help texts to the subcommand table, so that each option is shown
 * with its meaning and default.
 */
#include "main/command_line.h"
#include "main/invocation.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(CommandLine, SubcommandOptionsAndWords) {
  CommandLine args;
  std::string error;
  // Trace: "exec" becomes the subcommand, and the two extra-port forms collect two values. "97"
  // and "70,0" become words because --port consumes "/dev/pts/3".
  ASSERT_TRUE(ParseCommandLine({"exec", "--home", "/tmp/h", "--extra-port=/tmp/a*", "--extra-port", "/tmp/b",
                                "97", "--port", "/dev/pts/3", "70,0"},
                               {"home", "port", "extra-port"}, args, error))
      << error;
  EXPECT_EQ(args.subcommand, "exec");
  EXPECT_EQ(args.Value("home"), "/tmp/h");
  EXPECT_EQ(args.Values("extra-port"), (std::vector<std::string>{"/tmp/a*", "/tmp/b"}));
  EXPECT_EQ(args.words, (std::vector<std::string>{"97", "70,0"}));
  // speed was never given, so the fallback comes back.
  EXPECT_EQ(args.Value("speed", "115200"), "115200");
}

TEST(CommandLine, MistakesAreReported) {
  CommandLine args;
  std::string error;
  // The same args and error are reused across calls: each failing call overwrites error, and only
  // error is checked.
  EXPECT_FALSE(ParseCommandLine({"exec", "--colour", "x"}, {"home"}, args, error));
  EXPECT_EQ(error, "unknown option --colour");
  EXPECT_FALSE(ParseCommandLine({"exec", "--home"}, {"home"}, args, error));
  EXPECT_EQ(error, "option --home needs a value");
  // -x is refused even though "help" is a flag, because only -h stands for it.
  EXPECT_FALSE(ParseCommandLine({"run", "-x"}, {"home"}, args, error, {"help"}));
  EXPECT_EQ(error, "unknown option -x");
  EXPECT_FALSE(ParseCommandLine({"run", "--help=yes"}, {"home"}, args, error, {"help"}));
  EXPECT_EQ(error, "option --help takes no value");
}

TEST(CommandLine, FlagsTakeNoValueAndDashHIsHelp) {
  CommandLine args;
  std::string error;
  // "-h" counts as help because "help" is among the flags. "FOREGROUND" follows the subcommand, so
  // it lands in words.
  ASSERT_TRUE(ParseCommandLine({"run", "-h", "--version", "FOREGROUND"}, {"home"}, args, error, {"help", "version"}))
      << error;
  EXPECT_TRUE(args.Has("help"));
  EXPECT_TRUE(args.Has("version"));
  EXPECT_EQ(args.words, (std::vector<std::string>{"FOREGROUND"}));
}

struct InvocationCase {
  std::vector<std::string> argv;
  InvocationKind kind;
  std::string text;  // what the help or the error must contain
};

TEST(Invocation, HelpVersionAndUsageErrors) {
  // Some traces: "bogus --help" is an error because help is answered only with no subcommand or a
  // known one. "exec --home" blames exec because the subcommand is found before parsing fails.
  // "ports --home /x" parses, since every subcommand's options are accepted, and is then refused
  // as not applying.
  const std::vector<InvocationCase> cases = {
      {{"--help"}, InvocationKind::kHelp, "Subcommands:"},
      {{"-h"}, InvocationKind::kHelp, "Subcommands:"},
      {{"help"}, InvocationKind::kHelp, "Subcommands:"},
      {{"help", "exec"}, InvocationKind::kHelp, "Usage: tarvo exec"},
      {{"run", "--help"}, InvocationKind::kHelp, "Usage: tarvo run"},
      {{"run", "-h"}, InvocationKind::kHelp, "Usage: tarvo run"},
      // Help wins over a mistake elsewhere on the line: the user asked how to write it.
      {{"probe", "--home", "/x", "stray", "--help"}, InvocationKind::kHelp, "Usage: tarvo probe"},
      {{"--version"}, InvocationKind::kVersion, ""},
      {{"version"}, InvocationKind::kVersion, ""},
      {{}, InvocationKind::kUsageError, "tarvo: no subcommand given"},
      {{"bogus"}, InvocationKind::kUsageError, "tarvo: unknown subcommand 'bogus'"},
      {{"bogus", "--help"}, InvocationKind::kUsageError, "unknown subcommand 'bogus'"},
      {{"help", "bogus"}, InvocationKind::kUsageError, "unknown subcommand 'bogus'"},
      {{"run", "--colour", "red"}, InvocationKind::kUsageError, "tarvo run: unknown option --colour"},
      {{"run", "-v"}, InvocationKind::kUsageError, "tarvo run: unknown option -v"},
      {{"ports", "--home", "/x"}, InvocationKind::kUsageError, "tarvo ports: option --home does not apply"},
      {{"run", "--http-port", "80000"}, InvocationKind::kUsageError, "--http-port '80000' is not a port number"},
      {{"run", "--http-port", "web"}, InvocationKind::kUsageError, "--http-port 'web'"},
      {{"probe", "--speed", "fast"}, InvocationKind::kUsageError, "--speed 'fast'"},
      {{"run", "AUTOSTART"}, InvocationKind::kUsageError, "tarvo run: unexpected word 'AUTOSTART'"},
      {{"run", "FOREGROUND", "extra"}, InvocationKind::kUsageError, "unexpected word 'extra'"},
      {{"probe", "97"}, InvocationKind::kUsageError, "tarvo probe: unexpected word '97'"},
      {{"exec", "--port", "/dev/ttyUSB0"}, InvocationKind::kUsageError, "tarvo exec: no command text given"},
      {{"exec", "--home"}, InvocationKind::kUsageError, "tarvo exec: option --home needs a value"},
      {{"console", "--help"}, InvocationKind::kHelp, "Usage: tarvo console [--home DIR]"},
      {{"console", "--http-port", "4040"}, InvocationKind::kUsageError,
       "tarvo console: option --http-port does not apply"},
      {{"console", "open"}, InvocationKind::kUsageError, "tarvo console: unexpected word 'open'"},
  };
  for (const auto& item : cases) {
    std::string shown;
    for (const auto& word : item.argv) shown += word + " ";
    // The argv joined with spaces names the failing case in the test output.
    SCOPED_TRACE(shown);
    Invocation invocation = ParseInvocation(item.argv);
    EXPECT_EQ(invocation.kind, item.kind) << invocation.text;
    EXPECT_NE(invocation.text.find(item.text), std::string::npos) << invocation.text;
    // Every usage error ends with the hint from HelpHint, and that hint contains "--help".
    if (item.kind == InvocationKind::kUsageError) {
      EXPECT_NE(invocation.text.find("--help"), std::string::npos) << "no hint where help is: " << invocation.text;
    }
  }
}

TEST(Invocation, CommandsKeepTheirOptionsAndWords) {
  // The lower-case word passes because run compares its word in upper case, yet args keeps it as
  // typed. An http-port of 0 is the low end of the allowed range.
  Invocation run = ParseInvocation({"run", "--home", "/srv/t", "--http-port", "0", "auto_start_rezident"});
  ASSERT_EQ(run.kind, InvocationKind::kCommand) << run.text;
  EXPECT_EQ(run.args.subcommand, "run");
  EXPECT_EQ(run.args.Value("http-port"), "0");
  EXPECT_EQ(run.args.words, (std::vector<std::string>{"auto_start_rezident"}));
  Invocation exec = ParseInvocation({"exec", "--port", "/tmp/tty", "90,1", "70,0"});
  ASSERT_EQ(exec.kind, InvocationKind::kCommand) << exec.text;
  EXPECT_EQ(exec.args.words, (std::vector<std::string>{"90,1", "70,0"}));
  Invocation console = ParseInvocation({"console", "--home", "/var/lib/tarvo"});
  ASSERT_EQ(console.kind, InvocationKind::kCommand) << console.text;
  EXPECT_EQ(console.args.Value("home"), "/var/lib/tarvo");
}

// Every option of every subcommand is explained, with its default where it has one.
TEST(Invocation, EachHelpNamesItsOptionsDefaultsAndExamples) {
  std::string general = GeneralHelp();
  for (const auto& subcommand : Subcommands()) {
    SCOPED_TRACE(subcommand.name);
    // The subcommand list pads each name with spaces, so "  name " matches its line there.
    EXPECT_NE(general.find("  " + subcommand.name + " "), std::string::npos);
    std::string help = SubcommandHelpText(subcommand);
    EXPECT_FALSE(subcommand.examples.empty());
    EXPECT_NE(help.find("Examples:\n  tarvo " + subcommand.name), std::string::npos) << help;
    for (const auto& option : subcommand.options) {
      // This is the layout SubcommandHelpText writes: the option's synopsis, a line break, six
      // spaces and then the meaning.
      EXPECT_NE(help.find("--" + option.name + " " + option.value_name + "\n      " + option.meaning),
                std::string::npos)
          << help;
      if (!option.default_text.empty()) {
        EXPECT_NE(help.find("default: " + option.default_text), std::string::npos) << help;
      }
    }
  }
  // A pinned value, so a change to run's http-port default shows up here.
  EXPECT_NE(SubcommandHelpText(*FindSubcommand("run")).find("default: 4040"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
