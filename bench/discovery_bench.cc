// How long the auto-detect window takes to find the device: tarvo-devsim on
// a pseudo-terminal among ports that never answer (each would hold its probe
// for the full 600 ms byte limit) and ports that are missing. Measured from
// Show to the window closing with OK, which includes cancelling and joining
// every other search. Bound: the slowest of 20 passes < 2000 ms.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/windows/auto_detect_window.h"
#include "common/home.h"
#include "common/main_loop.h"
#include "common/temp_dir.h"
#include "common/testing/main_loop_thread.h"
#include "device/catalogue.h"
#include "device/testing/devsim_process.h"
#include "device/testing/pty_responder.h"

namespace tarvo {
namespace {

using testing::kDevsimPath;

constexpr int kSilentPorts = 6;
constexpr int kMissingPorts = 4;
constexpr int kPasses = 20;
constexpr double kBoundMs = 2000;

int Run() {
  if (std::string(kDevsimPath).empty()) {
    std::printf("tarvo-devsim was not built\n");
    return 1;
  }
  TempDir home;
  SetProgramHome(home.path());
  BuildCatalogue();
  testing::DevSimProcess sim(kDevsimPath);
  if (!sim.Started()) {
    std::printf("tarvo-devsim did not start\n");
    return 1;
  }
  std::vector<std::unique_ptr<testing::PtyResponder>> silent;
  std::vector<std::string> ports;
  for (int i = 0; i < kSilentPorts; ++i) {
    silent.push_back(std::make_unique<testing::PtyResponder>());
    silent.back()->SetHandler([](const testing::Request&) { return std::string(); });
    silent.back()->Start();
    ports.push_back(silent.back()->SlavePath());
  }
  for (int i = 0; i < kMissingPorts; ++i) ports.push_back((home.path() / ("ttyUSB" + std::to_string(i))).string());
  // The device in the middle of the list, as an unlucky user would have it.
  ports.insert(ports.begin() + static_cast<long>(ports.size() / 2), sim.Link());

  testing::MainLoopThread main;
  main.Start();
  MainLoop& loop = main.loop();
  std::unique_ptr<TF_Auto_Detect_Serial> window;
  loop.RunOnMain([&] {
    window = std::make_unique<TF_Auto_Detect_Serial>(loop);
    window->SetPortSource([ports] { return ports; });
  });

  std::vector<double> times_ms;
  int wrong = 0;
  for (int pass = 0; pass < kPasses; ++pass) {
    std::mutex mutex;
    std::condition_variable closed;
    bool done = false, ok = false;
    auto start = std::chrono::steady_clock::now();
    loop.RunOnMain([&] {
      window->Show([&](bool found) {
        std::lock_guard lock(mutex);
        done = true;
        ok = found && window->FoundPort() == sim.Link();
        closed.notify_one();
      });
    });
    std::unique_lock lock(mutex);
    if (!closed.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
      std::printf("pass %d did not end\n", pass);
      std::_Exit(1);
    }
    times_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!ok) ++wrong;
  }
  loop.RunOnMain([&] { window.reset(); });
  main.Stop();

  std::sort(times_ms.begin(), times_ms.end());
  double median = times_ms[times_ms.size() / 2], slowest = times_ms.back();
  bool within = slowest < kBoundMs && wrong == 0;
  std::printf("%d ports, device found in %d of %d passes\n", static_cast<int>(ports.size()), kPasses - wrong, kPasses);
  std::printf("%-38s %9.1f ms\n", "time to find, median", median);
  std::printf("%-38s %9.1f ms   (bound < %.0f ms)  %s\n", "time to find, slowest", slowest, kBoundMs,
              within ? "OK" : "OVER");
  return within ? 0 : 1;
}

}  // namespace
}  // namespace tarvo

int main() { return tarvo::Run(); }
