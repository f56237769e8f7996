// tarvo-devsim: a Daisy fiscal printer on a pseudo-terminal. See README.md.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "control_server.h"
#include "state_file.h"
#include "wire_session.h"

namespace {

// Every field is filled only from the command line. Strings stay empty and numbers stay zero when
// their option is not given.
struct Options {
  std::string state_path;
  std::string roll_folder;
  std::string link;
  std::string control_path;
  int baud = 0;
  int command_delay_ms = 0;
};

[[noreturn]] void Usage(const char* message) {
  std::fprintf(stderr,
               "tarvo-devsim: %s\n"
               "usage: tarvo-devsim [--state FILE] [--roll DIR] [--link PATH] [--control SOCKET]\n"
               "                    [--baud N] [--command-delay MS]\n",
               message);
  std::exit(2);
}

// Accepts 0 to 10000000 only. "12ms" stops at 'm', "-5" is negative and an empty text has no
// digits, so all three end in Usage.
int PositiveNumber(const char* text) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0 || value > 10000000) Usage("not a number");
  return static_cast<int>(value);
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // Every option takes a value, so an option name given last with nothing after it is an error.
    if (i + 1 >= argc) Usage(("missing value for " + name).c_str());
    const char* value = argv[++i];
    if (name == "--state") options.state_path = value;
    else if (name == "--roll") options.roll_folder = value;
    else if (name == "--link") options.link = value;
    else if (name == "--control") options.control_path = value;
    else if (name == "--baud") options.baud = PositiveNumber(value);
    else if (name == "--command-delay") options.command_delay_ms = PositiveNumber(value);
    else Usage(("unknown option " + name).c_str());
  }
  // The roll folder defaults to the state file's folder, or "." when there is no state file or it
  // has no folder part. For example, "--state s.json" gives "." and "--state run/s.json" gives
  // "run".
  if (options.roll_folder.empty()) {
    auto parent = std::filesystem::path(options.state_path).parent_path();
    options.roll_folder = options.state_path.empty() || parent.empty() ? "." : parent.string();
  }
  // The control socket defaults to devsim.sock inside the roll folder.
  if (options.control_path.empty()) options.control_path = options.roll_folder + "/devsim.sock";
  return options;
}

devsim::DeviceState InitialState(const Options& options) {
  if (!options.state_path.empty()) {
    // When loading gives no value, a fresh device is used. An exception from loading is left to
    // main, which exits with 1.
    if (auto loaded = devsim::LoadDeviceState(options.state_path)) return *loaded;
  }
  return devsim::FreshDeviceState();
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  // SIGINT and SIGTERM are blocked before any thread starts, so every thread inherits the mask and
  // only sigwait below receives them. SIGPIPE is ignored, so a write to a closed peer fails with
  // an error instead of ending the process.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  // The roll folder must exist before the state is loaded and saved.
  std::filesystem::create_directories(options.roll_folder);
  devsim::DeviceState initial;
  try {
    initial = InitialState(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tarvo-devsim: %s\n", e.what());
    return 1;
  }
  devsim::Simulator simulator(
      {options.state_path, options.roll_folder, std::chrono::milliseconds(options.command_delay_ms)},
      std::move(initial));
  std::string error;
  // Saving once at start writes the state file before the wire session starts. If it cannot be
  // written, the program exits with 1.
  if (!simulator.SaveNow(error)) {
    std::fprintf(stderr, "tarvo-devsim: %s\n", error.c_str());
    return 1;
  }
  devsim::WireSession wire(simulator, {options.link, options.baud, [](const std::string& path) {
                                         std::cout << "reopened " << path << std::endl;
                                       }});
  devsim::ControlServer control(simulator, options.control_path);
  // The control server starts only if the wire session started. Either failure ends with the
  // shared error text.
  if (!wire.Start(error) || !control.Start(error)) {
    std::fprintf(stderr, "tarvo-devsim: %s\n", error.c_str());
    return 1;
  }
  // The slave path and the control socket path go to stdout only after both have started.
  std::cout << wire.slave_path() << std::endl;
  std::cout << "control " << control.socket_path() << std::endl;

  std::thread wire_thread([&wire] { wire.Run(); });
  std::thread control_thread([&control] { control.Run(); });
  int received = 0;
  sigwait(&signals, &received);
  // Both loops are told to stop before either thread is joined. Then the state is saved a last
  // time and the link is removed.
  wire.Stop();
  control.Stop();
  wire_thread.join();
  control_thread.join();
  if (!simulator.SaveNow(error)) std::fprintf(stderr, "tarvo-devsim: %s\n", error.c_str());
  if (!options.link.empty()) ::unlink(options.link.c_str());
  return 0;
}
