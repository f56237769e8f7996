// RunTool against real processes: the argument vector and working folder as
// the program sees them, exit codes, a program that cannot start, and a run
// past its limit whose whole process group is gone afterwards.
#include "export/tool_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/temp_dir.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Outcome = ToolRun::Outcome;

// Processes of the group that are not zombies, from /proc/PID/stat.
int LivingMembers(pid_t group) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const size_t name_end = stat.rfind(')');
    if (name_end == std::string::npos) continue;
    std::istringstream fields(stat.substr(name_end + 2));
    char state = 0;
    pid_t parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (pgrp == group && state != 'Z') ++count;
  }
  return count;
}

TEST(RunTool, ArgumentsArriveWholeInTheWorkingFolder) {
  TempDir base;
  const fs::path folder = base.path() / "Export XML Luna 03 2024";
  fs::create_directory(folder);
  const ToolRun run = RunTool({"sh", "-c", "pwd > seen; printf '[%s]\\n' \"$@\" >> seen", "sh", "a b", "$HOME", "c;d"},
                              folder, milliseconds{5000});
  ASSERT_EQ(run.outcome, Outcome::kExited) << run.error;
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(base.Read("Export XML Luna 03 2024/seen"), folder.string() + "\n[a b]\n[$HOME]\n[c;d]\n");
}

TEST(RunTool, ExitCodesAndStartFailures) {
  struct Case {
    std::vector<std::string> argv;
    Outcome outcome;
    int exit_code;
    const char* error_part;
  };
  TempDir folder;
  const Case cases[] = {
      {{"sh", "-c", "exit 0"}, Outcome::kExited, 0, ""},
      {{"sh", "-c", "exit 3"}, Outcome::kExited, 3, ""},
      {{"sh", "-c", "kill -9 $$"}, Outcome::kExited, 128 + SIGKILL, ""},
      {{"no-such-java-here"}, Outcome::kFailed, -1, "no-such-java-here: No such file or directory"},
      {{(folder.path() / "missing/java").string()}, Outcome::kFailed, -1, "No such file or directory"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunTool(c.argv, folder.path(), milliseconds{5000});
    EXPECT_EQ(run.outcome, c.outcome) << c.argv[0] << " " << run.error;
    EXPECT_EQ(run.exit_code, c.exit_code) << c.argv.back();
    EXPECT_NE(run.error.find(c.error_part), std::string::npos) << run.error;
  }
}

// Gives the killed members of a group up to 2 s to go. A killed orphan stays
// a zombie until PID 1 reaps it: only living members count.
void WaitForGroupToEnd(pid_t group) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (LivingMembers(group) > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(milliseconds{20});
  }
}

TEST(RunTool, PastTheLimitTheWholeGroupIsStopped) {
  TempDir folder;
  // The leader ignores TERM and leaves a child of its own: both must be gone.
  const ToolRun run = RunTool({"sh", "-c", "trap '' TERM; echo $$ > pid; sleep 600 & sleep 600"}, folder.path(),
                              milliseconds{500}, milliseconds{300});
  EXPECT_EQ(run.outcome, Outcome::kTimedOut);
  const pid_t group = std::stoi(folder.Read("pid"));
  WaitForGroupToEnd(group);
  EXPECT_EQ(LivingMembers(group), 0) << "a process of the tool's group is still running";
}

TEST(RunTool, AStopFromAnotherThreadEndsTheWholeGroupBeforeTheLimit) {
  TempDir folder;
  ToolStop stop;
  std::thread stopper([&] {
    while (!folder.Exists("pid")) std::this_thread::sleep_for(milliseconds{10});
    stop.Stop();
  });
  const auto started = std::chrono::steady_clock::now();
  const ToolRun run = RunTool({"sh", "-c", "trap '' TERM; sleep 600 & echo $$ > pid; sleep 600"}, folder.path(),
                              milliseconds{60000}, milliseconds{300}, &stop);
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(run.outcome, Outcome::kStopped);
  const pid_t group = std::stoi(folder.Read("pid"));
  WaitForGroupToEnd(group);
  EXPECT_EQ(LivingMembers(group), 0) << "a process of the tool's group is still running";

  // Once stopped, a later run does not start at all.
  folder.Write("pid", "");
  const ToolRun late = RunTool({"sh", "-c", "echo started > pid"}, folder.path(), milliseconds{5000},
                               milliseconds{300}, &stop);
  EXPECT_EQ(late.outcome, Outcome::kStopped);
  EXPECT_EQ(folder.Read("pid"), "");
}

}  // namespace
}  // namespace tarvo
