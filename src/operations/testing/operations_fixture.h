// Test support for the operator functions: the simulator on a
// pseudo-terminal configured as the driver's port, a real main loop on its
// own thread (the windows live on it, as in the program), and the message
// boxes they show. Tests wait for the work they start before they end.
// Header-only; one test thread.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/testing/main_loop_thread.h"
#include "config/settings.h"
#include "config/testing/settings_home.h"
#include "device/catalogue.h"
#include "device/testing/devsim_process.h"

namespace tarvo::testing {

class OperationsTest : public ::testing::Test {
 protected:
  explicit OperationsTest(std::vector<std::string> sim_args = {}) : sim_(TARVO_DEVSIM_PATH, sim_args) {}

  void SetUp() override {
    ASSERT_TRUE(sim_.Started());
    std::string error;
    ASSERT_TRUE(home_.LoadSettings(error)) << error;
    Settings::Find("SerialComPort")->SetValue(sim_.Link());
    BuildCatalogue();
    main_.Start();
  }

  void TearDown() override {
    main_.Stop();
    // Windows go after the loop: a worker they wait for may need it until then.
    DestroyWindows();
    home_.ReleaseSettings();
  }
  virtual void DestroyWindows() {}

  // The message box of the windows under test.
  std::function<void(const std::string&)> MessageBox() {
    return [this](const std::string& text) { messages_.push_back(text); };
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> copy;
    main_.OnMain([&] { copy = messages_; });
    return copy;
  }

  bool SimOk(const nlohmann::json& request) { return sim_.Control(request).value("ok", false); }
  // Z records 1..count in the fiscal memory, one a day from the given ISO
  // date's day on, each with sales of count * 10 lei in group A.
  void SetZRecords(int count, const std::string& year_month = "2024-01", int first_day = 1) {
    nlohmann::json records = nlohmann::json::array();
    for (int n = 1; n <= count; ++n) {
      char time[32];
      std::snprintf(time, sizeof time, "%s-%02dT21:00:00", year_month.c_str(), first_day + n - 1);
      records.push_back({{"number", n},
                         {"time", time},
                         {"totals", {0, 1000 * n, 0, 0, 0}},
                         {"vat_rates", {1900, 900, 500, 10002}},
                         {"fiscal_receipts", n},
                         {"cash_in", 0},
                         {"cash_out", 0},
                         {"payments", {0, 0, 1000 * n, 0, 0, 0, 0, 0, 0}}});
    }
    ASSERT_TRUE(SimOk({{"op", "patch_state"}, {"patch", {{"fiscal_memory", records}}}}));
  }
  void ClearSimLog() { ASSERT_TRUE(SimOk({{"op", "clear_log"}})); }
  // (command, data) of the exchanges the simulator logged with this outcome.
  std::vector<std::pair<int, std::string>> SimExchanges(const std::string& outcome = "answered") {
    std::vector<std::pair<int, std::string>> exchanges;
    nlohmann::json log = sim_.Control({{"op", "log"}});
    for (const auto& entry : log["exchanges"]) {
      if (entry.value("outcome", "") == outcome) {
        exchanges.emplace_back(entry.value("cmd", 0), entry.value("data", std::string()));
      }
    }
    return exchanges;
  }

  SettingsHome home_;
  DevSimProcess sim_;
  MainLoopThread main_;
  std::vector<std::string> messages_;  // main thread only
};

}  // namespace tarvo::testing
