// tarvo: the resident driver's executable. Its subcommands and their options
// are described in main/invocation.cc ("tarvo --help").
#include <signal.h>

#include <iostream>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/console_link.h"
#include "app/device_presence.h"
#include "app/single_instance.h"
#include "app/windows/console_windows.h"
#include "app/windows/print_origins_panel.h"
#include "common/home.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/log.h"
#include "config/setting_keys.h"
#include "config/setting_readers.h"
#include "config/settings.h"
#include "device/answer_text.h"
#include "device/catalogue.h"
#include "device/command_execution.h"
#include "device/device_lock.h"
#include "device/device_status.h"
#include "device/serial_port.h"
#include "device/serial_port_list.h"
#include "http/console_api.h"
#include "http/print_api.h"
#include "main/command_line.h"
#include "main/console_command.h"
#include "main/invocation.h"
#include "receipt/receipt_line.h"
#include "update/self_update.h"

#ifndef TARVO_VERSION_TEXT
#define TARVO_VERSION_TEXT "dev"
#endif

namespace tarvo {
namespace {

constexpr int kDefaultHttpPort = 4040;
const char* const kHttpAddress = "127.0.0.1";
// A restart in place hands the console's session secret to the new program
// here, so the operator's browser stays in: the environment of a process is
// readable only by its own user, who may read console.link anyway.
const char* const kSessionVariable = "TARVO_CONSOLE_SESSION";

std::filesystem::path HomeOption(const CommandLine& args) {
  return args.Value("home", ExecutableFolder().string());
}

// Home folder, settings and catalogue; --port and --speed apply to this run only.
bool StartUp(const CommandLine& args) {
  std::string error;
  if (!MakeHomeFolder(HomeOption(args), error)) {
    std::cerr << "tarvo " << args.subcommand << ": " << error << "\n";
    return false;
  }
  SetProgramHome(HomeOption(args));
  SetExtraPortGlobs(args.Values("extra-port"));
  if (!Settings::Init(ProgramHome(), error)) {
    std::cerr << error << "\n";
    return false;
  }
  if (args.Has("port")) Settings::Find(setting_key::kSerialComPort)->SetValue(args.Value("port"));
  if (args.Has("speed")) Settings::Find(setting_key::kSerialComSpeed)->SetValue(args.Value("speed"));
  BuildCatalogue();
  return true;
}

bool OpenConfiguredPort(Tserial& port) {
  const DeviceLinkSettings link = ReadDeviceLink();
  std::string error;
  if (OpenDevicePort(port, link.port_name, link.speed, 1, error)) return true;
  std::cerr << error << "\n";
  return false;
}

int Exec(const CommandLine& args) {
  std::lock_guard device_lock(TheDeviceLock());
  Tserial port;
  if (!OpenConfiguredPort(port)) return 1;
  FiscalPrinterStatus status;
  for (const auto& line : args.words) {
    std::optional<ComandaDatecs> command;
    std::string error;
    if (!ProcessReceiptLine(&port, line, command, &status, error)) {
      std::cerr << error << "\n";
      return 1;
    }
    if (command && command->code != kSkipCommandCode) std::cout << AnswerText(*command) << "\n";
  }
  return 0;
}

int Probe() {
  std::lock_guard device_lock(TheDeviceLock());
  Tserial port;
  if (!OpenConfiguredPort(port)) return 1;
  Device_Information_Structure info;
  std::string error;
  if (!DeviceProbe(port, nullptr, info, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << "SerialNumber=" << info.SerialNumber << "\n";
  return 0;
}

// The secret a restart in place handed on, or a new one; the variable is
// removed at once so that no program this one starts inherits it.
std::string ConsoleSessionSecret() {
  const char* inherited = std::getenv(kSessionVariable);
  std::string secret = inherited != nullptr ? inherited : "";
  ::unsetenv(kSessionVariable);
  const bool usable = secret.size() == 32 && secret.find_first_not_of("0123456789abcdef") == std::string::npos;
  return usable ? secret : NewConsoleToken();
}

// A word a shell takes as it is: quoted only when it has to be.
std::string ShellWord(const std::string& word) {
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:@%+=,-") ==
                           std::string::npos) {
    return word;
  }
  return "'" + ReplaceAll(word, "'", "'\\''") + "'";
}

int Ports() {
  for (const auto& port : ListSerialPorts()) std::cout << port << "\n";
  return 0;
}

// The resident program: the application core on this thread's main loop,
// the HTTP service (console and print API) on its own threads; SIGINT and
// SIGTERM ask it to stop the driver and end, as "Iesire Tarvo" does.
int Run(const CommandLine& args, const std::vector<std::string>& argv) {
  // Taken before anything can rename the file: an update restarts this path.
  std::filesystem::path executable = RunningExecutable();
  std::filesystem::path home = HomeOption(args);
  int http_port = kDefaultHttpPort;
  if (args.Has("http-port")) ParseInt32(args.Value("http-port"), http_port);  // checked by ParseInvocation
  std::string error;
  if (!MakeHomeFolder(home, error)) {
    std::cerr << "tarvo run: " << error << "\n";
    return 1;
  }
  SingleInstanceLock instance;
  SingleInstanceLock::Result lock = instance.Acquire(home, error);
  if (lock == SingleInstanceLock::Result::kFailed) {
    std::cerr << "tarvo run: " << error << "\n";
    return 1;
  }
  if (lock == SingleInstanceLock::Result::kHeldByAnother) {
    // The running copy shows its console; this one says where it is and
    // opens it, as `tarvo console` does.
    std::cout << "Tarvo ruleaza deja cu folderul " << home.string() << "\n";
    ConsoleLink link;
    std::string link_error;
    if (ReadConsoleLink(home, link, link_error) == ConsoleLinkRead::kRead) {
      RaiseRunningConsole(link);
      std::cout << "Consola: " << link.OperatorAddress() << std::endl;
      ShowOnDesktop(link, std::cerr);
    }
    return 0;
  }
  SetExtraPortGlobs(args.Values("extra-port"));
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // every thread started from here inherits it

  MainLoop loop;
  App app(loop);
  ConsoleWindows windows(app);
  ConsoleApi console(app.console(), loop, NewConsoleToken(), ConsoleSessionSecret());
  const std::string open_command = ShellWord(executable.string()) + " console --home " + ShellWord(home.string());
  console.SetOpenCommand(open_command);
  TTarvoHttpServer server(app.presence(), windows.print_origins().Origins(), loop, &console);
  std::thread signal_waiter([&] {
    int signal_number = 0;
    sigwait(&signals, &signal_number);
    loop.PostToMain([&] { app.RequestExit(); });
  });
  signal_waiter.detach();
  AppOptions options{home, args.words.empty() ? "" : args.words[0], TARVO_VERSION_TEXT, nullptr, executable};
  options.start_http_service = [&](std::string& address, int& port, std::string& start_error) {
    // Port 0 on the command line: any free port (tests, a second home).
    bool started = http_port == 0 ? server.StartOnFreePort(kHttpAddress, start_error)
                                  : server.Start(kHttpAddress, http_port, start_error);
    if (!started) {
      // Without the console nobody would read this in the journal.
      std::cerr << "tarvo run: the console and the print API did not start on " << kHttpAddress << ":" << http_port
                << " (" << start_error << "); receipts dropped into the scan folder are still printed. "
                << "Choose another port with --http-port N (--http-port 0: any free port)." << std::endl;
      return false;
    }
    address = server.BindAddress();
    port = server.Port();
    std::string url = "http://" + address + ":" + std::to_string(port) + "/";
    std::string link_error;
    if (!WriteConsoleLink(home, ConsoleLink{url, console.Token()}, link_error)) LogError(link_error);
    // Never the token: this output may end in a journal others can read.
    std::cout << "Consola Tarvo: " << url << " (se deschide cu: " << open_command << ")" << std::endl;
    return true;
  };
  loop.PostToMain([&] {
    if (!app.Start(options, error)) loop.Stop();
  });
  loop.Run();
  // Answers in flight (the one to "Iesire Tarvo" among them) go out; later
  // requests are refused by the ended loop.
  server.StopAfterDraining(std::chrono::seconds(1));
  RemoveConsoleLink(home);
  Settings::Release();
  if (app.RestartRequested()) {
    // The scan loop, the device port and the HTTP port are closed by now;
    // the lock goes last so that the new copy finds everything free.
    instance.Release();
    ::setenv(kSessionVariable, console.SessionSecret().c_str(), 1);
    RestartProgram(executable, RestartArguments(argv, {"--home", "--http-port", "--extra-port"}), error);
    std::cerr << "tarvo run: " << error << std::endl;
    return 1;
  }
  return error.empty() ? 0 : 1;
}

int Main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  Invocation invocation = ParseInvocation(std::vector<std::string>(argv + 1, argv + argc));
  switch (invocation.kind) {
    case InvocationKind::kHelp:
      std::cout << invocation.text;
      return 0;
    case InvocationKind::kVersion:
      std::cout << TARVO_VERSION_TEXT << "\n";
      return 0;
    case InvocationKind::kUsageError:
      std::cerr << invocation.text;
      return kUsageExitStatus;
    case InvocationKind::kCommand:
      break;
  }
  const CommandLine& args = invocation.args;
  if (args.subcommand == "ports") {
    SetExtraPortGlobs(args.Values("extra-port"));
    return Ports();
  }
  if (args.subcommand == "run") return Run(args, arguments);
  if (args.subcommand == "console") return OpenConsole(HomeOption(args), std::cout, std::cerr);
  if (!StartUp(args)) return 1;
  int result = args.subcommand == "exec" ? Exec(args) : Probe();
  Settings::Release();
  return result;
}

}  // namespace
}  // namespace tarvo

int main(int argc, char** argv) { return tarvo::Main(argc, argv); }
