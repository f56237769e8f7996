// Test support: the application core on a real main loop thread, as in the
// program, beside the simulator; settings.ini written before start-up, and
// the events the core recorded. Header-only; one test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "common/main_loop.h"
#include "common/temp_dir.h"
#include "config/settings.h"
#include "device/testing/devsim_process.h"

namespace tarvo::testing {

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Started());
    main_thread_ = std::thread([this] { loop_.Run(); });
  }

  void TearDown() override {
    OnMain([&] { app_.RequestExit(); });
    if (main_thread_.joinable()) main_thread_.join();
    Settings::Release();
  }

  // settings.ini before the program starts; SerialComPort empty means "none".
  void WriteSettings(const std::string& port) {
    std::ofstream ini(home_.path() / "settings.ini");
    ini << "[Brannic]\n";
    if (!port.empty()) ini << "SERIALCOMPORT=" << port << "\n";
  }

  void StartApp(const std::string& argument = "") {
    AppOptions options{home_.path(), argument, "1.0", nullptr};
    bool started = false;
    std::string error;
    OnMain([&] { started = app_.Start(options, error); });
    ASSERT_TRUE(started) << error;
  }

  void OnMain(const std::function<void()>& fn) { loop_.RunOnMain(fn); }

  template <typename Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      bool done = false;
      OnMain([&] { done = predicate(); });
      if (done) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::vector<AppEvent> Events() {
    std::vector<AppEvent> events;
    OnMain([&] { events = app_.journal().Since(0); });
    return events;
  }

  bool HasEvent(EventKind kind, const std::string& text) {
    for (const auto& event : Events()) {
      if (event.kind == kind && event.text == text) return true;
    }
    return false;
  }

  DevSimProcess sim_{kDevsimPath};
  TempDir home_;
  MainLoop loop_;
  App app_{loop_};
  std::thread main_thread_;
};

}  // namespace tarvo::testing
