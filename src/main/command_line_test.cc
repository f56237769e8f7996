#include "main/command_line.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(CommandLine, SubcommandOptionsAndWords) {
  CommandLine args;
  std::string error;
  ASSERT_TRUE(ParseCommandLine({"exec", "--home", "/tmp/h", "--extra-port=/tmp/a*", "--extra-port", "/tmp/b",
                                "97", "--port", "/dev/pts/3", "70,0"},
                               {"home", "port", "extra-port"}, args, error))
      << error;
  EXPECT_EQ(args.subcommand, "exec");
  EXPECT_EQ(args.Value("home"), "/tmp/h");
  EXPECT_EQ(args.Values("extra-port"), (std::vector<std::string>{"/tmp/a*", "/tmp/b"}));
  EXPECT_EQ(args.words, (std::vector<std::string>{"97", "70,0"}));
  EXPECT_EQ(args.Value("speed", "115200"), "115200");
}

TEST(CommandLine, MistakesAreReported) {
  CommandLine args;
  std::string error;
  EXPECT_FALSE(ParseCommandLine({"exec", "--colour", "x"}, {"home"}, args, error));
  EXPECT_EQ(error, "unknown option --colour");
  EXPECT_FALSE(ParseCommandLine({"exec", "--home"}, {"home"}, args, error));
  EXPECT_EQ(error, "option --home needs a value");
}

}  // namespace
}  // namespace tarvo
