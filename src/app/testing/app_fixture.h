// Test support: the application core on a real main loop thread, as in the
// program, beside the simulator; settings.ini written before start-up, and
// the events the core recorded. The core runs without the console's windows
// here (app/windows/testing/windows_fixture.h adds them). Header-only; one
// test thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/app.h"
#include "common/testing/main_loop_thread.h"
#include "common/text.h"
#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "device/testing/devsim_process.h"

namespace tarvo::testing {

// A line of settings.ini per value: the lines of a file after a save, the
// way the next start reads them.
inline std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : SplitLines(text)) {
    if (StartsWith(ToUpperAscii(Trim(line)), prefix)) found.push_back(line);
  }
  return found;
}

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.Started());
    main_.Start();
  }

  void TearDown() override {
    OnMain([&] { app_.RequestExit(); });
    main_.Join();
    Settings::Release();  // loaded by the core's start-up
  }

  // settings.ini before the program starts; SerialComPort empty means "none".
  void WriteSettings(const std::string& port) {
    if (port.empty()) {
      home_.WriteSettings({});
    } else {
      home_.WriteSettings({{"SERIALCOMPORT", port}});
    }
  }

  void StartApp(const std::string& argument = "") {
    AppOptions options{home_.path(), argument, "1.0", nullptr, {}};
    bool started = false;
    std::string error;
    OnMain([&] { started = app_.Start(options, error); });
    ASSERT_TRUE(started) << error;
  }

  void OnMain(const std::function<void()>& fn) { main_.OnMain(fn); }

  template <typename Predicate>
  bool WaitFor(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    return main_.WaitFor(predicate, limit);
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
  SettingsHome home_;
  MainLoopThread main_;
  App app_{main_.loop()};
};

}  // namespace tarvo::testing
