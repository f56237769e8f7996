// Test support: the application side of the scan loop, reduced to what tests
// and benchmarks need. Settings come from the settings store, the console
// stays minimised unless a test opens it, a separately connected drawer
// always opens and the operator never typed a client code. Every report the
// loop makes is kept in order, with the moment it was made, for the test
// thread to read and wait on; a watcher sees each one as it happens.
//
// Thread contract: the ScanHost methods are called from the scan thread; the
// rest from the test thread. Header-only.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"
#include "config/settings.h"
#include "device/serial_port.h"
#include "receipt/scan_host.h"

namespace tarvo::testing {

// One report of the scan loop to its host.
struct ScanReport {
  // notify, status, connection, initialised, identify, drawer, cycle (one a
  // WindowMinimised call, which the loop makes once a cycle), device (the
  // status bytes changed) and zreport (a Z report printed)
  std::string what;
  std::string text;  // the message, the serial number, the status bytes or the Z number
  std::string title;
  int kind = 0;  // the notification, status or connection kind; 1 or 0 for initialised
  std::chrono::steady_clock::time_point at;
};

inline std::ostream& operator<<(std::ostream& out, const ScanReport& r) {
  return out << r.what << "{" << r.text << " | " << r.title << " | " << r.kind << "}";
}

class RecordingScanHost : public ScanHost {
 public:
  using Condition = std::function<bool(const std::vector<ScanReport>&)>;
  using Watcher = std::function<void(const ScanReport&)>;
  static constexpr std::chrono::seconds kPatience{120};

  void Notify(const std::string& text, const std::string& title, NotificationKind kind) override {
    Report("notify", text, title, static_cast<int>(kind));
  }
  void Status(const std::string& text, StatusKind kind) override {
    Report("status", text, "", static_cast<int>(kind));
  }
  void SetConnectionState(ConnectionState state) override { Report("connection", "", "", static_cast<int>(state)); }
  void SetInitialised(bool initialised) override { Report("initialised", "", "", initialised ? 1 : 0); }
  void RefreshDeviceStatus(const std::string& bytes) override { Report("device", bytes, "", 0); }
  bool WindowMinimised() override {
    Report("cycle", "", "", 0);
    return minimised_;
  }
  void IdentifyDevice(const std::string& serial) override { Report("identify", serial, "", 0); }
  bool OpenSeparateDrawer(std::string&) override {
    Report("drawer", "", "", 0);
    return true;
  }
  std::string GetPendingCif() override { return ""; }
  void SetPendingCif(const std::string&) override {}
  std::string ReadSetting(const std::string& key) override { return Settings::Value(key); }
  // The steps would read the report back over this port: it must be open.
  void ZReportPrinted(Tserial& port, const std::string& z_number) override {
    Report("zreport", z_number, port.IsOpen() ? "open" : "closed", 0);
  }

  void SetMinimised(bool minimised) { minimised_ = minimised; }

  // The watcher runs on the scan thread for every report, device status
  // included, before it is kept and outside the host's lock: for a test
  // that acts at a given moment of the loop, or a benchmark that takes a
  // measure then. Null stops watching.
  void Watch(Watcher watcher) {
    std::lock_guard lock(mutex_);
    watcher_ = watcher ? std::make_shared<Watcher>(std::move(watcher)) : nullptr;
  }
  // Off: reports are only watched. A benchmark that measures the memory of
  // its own process must not count a log that grows with every report.
  void KeepReports(bool keep) { keep_ = keep; }

  // Device status changes come with nearly every exchange; they are
  // watched, never kept.
  std::vector<ScanReport> Reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::vector<ScanReport> Reports(const std::string& what) {
    std::vector<ScanReport> chosen;
    for (const auto& r : Reports()) {
      if (r.what == what) chosen.push_back(r);
    }
    return chosen;
  }
  bool Has(const std::string& what, const std::string& text, int kind) {
    for (const auto& r : Reports(what)) {
      if (r.text == text && r.kind == kind) return true;
    }
    return false;
  }
  size_t Count(const std::string& what) { return Reports(what).size(); }
  bool HasStatus(const std::string& text, StatusKind kind) { return Has("status", text, static_cast<int>(kind)); }

  // Waits until the kept reports satisfy the condition; false when the
  // patience runs out first.
  bool WaitFor(const Condition& condition, std::chrono::milliseconds patience = kPatience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return condition(reports_); });
  }
  bool WaitForCount(const std::string& what, size_t count, std::chrono::milliseconds patience = kPatience) {
    return WaitFor(
        [&](const std::vector<ScanReport>& reports) {
          size_t seen = 0;
          for (const auto& r : reports) seen += r.what == what;
          return seen >= count;
        },
        patience);
  }
  // Waits until the loop reports itself initialised.
  bool WaitInitialised(std::chrono::milliseconds patience = kPatience) {
    return WaitFor(
        [](const std::vector<ScanReport>& reports) {
          for (const auto& r : reports) {
            if (r.what == "initialised" && r.kind == 1) return true;
          }
          return false;
        },
        patience);
  }
  bool WaitForStatusStarting(const std::string& prefix, std::chrono::milliseconds patience = kPatience) {
    return WaitFor(
        [&](const std::vector<ScanReport>& reports) {
          for (const auto& r : reports) {
            if (r.what == "status" && StartsWith(r.text, prefix)) return true;
          }
          return false;
        },
        patience);
  }

 private:
  void Report(std::string what, std::string text, std::string title, int kind) {
    ScanReport report{std::move(what), std::move(text), std::move(title), kind, std::chrono::steady_clock::now()};
    std::shared_ptr<Watcher> watcher;
    {
      std::lock_guard lock(mutex_);
      watcher = watcher_;
    }
    if (watcher) (*watcher)(report);
    if (report.what == "device" || !keep_) return;
    {
      std::lock_guard lock(mutex_);
      reports_.push_back(std::move(report));
    }
    changed_.notify_all();
  }

  std::atomic<bool> minimised_{true};
  std::atomic<bool> keep_{true};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ScanReport> reports_;
  std::shared_ptr<Watcher> watcher_;
};

}  // namespace tarvo::testing
