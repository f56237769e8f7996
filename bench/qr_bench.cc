// Cost of the receipt QR code at 115200 baud: from the moment "56," is
// answered to the moment the last QR command ("150,P14\b000") is answered,
// through the real scan loop, against the time the same frames need on the
// line (the simulator paces both directions at 115200 baud, 10 bits a byte).
//
//   wire time  sum over the simulator's logged exchanges after "56," up to
//              and including "150,P14,000" of
//              (10 + request data + 17 + answer data) bytes x 10 bits / 115200
//
// The simulator's own processing (it saves its memory, fsync included, after
// every raster row it stores) is not the driver's and a real device does it
// in its own time: the relay measures it (request delivered -> first answer
// byte) and it is taken out before the figure is compared.
//
// Bound: (measured - simulator processing) / wire time < 1.10; the raw ratio
// is printed beside it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "scan_bench_support.h"
#include "config/settings.h"
#include "device/catalogue.h"
#include "device/device_status.h"
#include "receipt/scan_loop.h"

namespace tarvo::bench {
namespace {

using testing::kDevsimPath;

constexpr int kBaud = 115200;
constexpr int kReceipts = 10;
constexpr auto kPatience = std::chrono::seconds(120);

constexpr const char* kQrPrinted = "QR Daisy tiparit";
constexpr const char* kQrFailed = "Bon fiscal inchis";

// The close ("56," answered: the fiscal-receipt bit drops) and the QR status
// line, which follows the last QR command's answer at once, each with the
// simulator's turnaround at that moment. Fed by the host's watcher, on the
// scan thread.
class QrMoments {
 public:
  explicit QrMoments(const PtyRelay& relay) : relay_(relay) {}

  void Take(const testing::ScanReport& report) {
    if (report.what == "device") {
      constexpr int kOpen = status_item::kFiscalReceiptOpen;
      const bool open =
          report.text.size() == 6 && ((static_cast<unsigned char>(report.text[kOpen / 10]) >> (kOpen % 10)) & 1);
      if (receipt_open_ && !open) {
        std::lock_guard lock(mutex_);
        closed_.push_back(report.at);
        device_at_close_ = relay_.DeviceTurnaroundMs();
      }
      receipt_open_ = open;
    } else if (report.what == "status" && report.text.rfind(kQrPrinted, 0) == 0) {
      std::lock_guard lock(mutex_);
      printed_.push_back(report.at);
      device_at_print_ = relay_.DeviceTurnaroundMs();
    }
  }

  // The last close and QR print, in that order.
  Clock::duration LastQrTime() {
    std::lock_guard lock(mutex_);
    return printed_.back() - closed_.back();
  }
  // The simulator's turnaround between the same two moments.
  double LastDeviceMs() {
    std::lock_guard lock(mutex_);
    return device_at_print_ - device_at_close_;
  }

 private:
  const PtyRelay& relay_;
  bool receipt_open_ = false;  // scan thread only
  std::mutex mutex_;
  std::vector<Clock::time_point> closed_;
  std::vector<Clock::time_point> printed_;
  double device_at_close_ = 0;
  double device_at_print_ = 0;
};

size_t StatusesStarting(const std::vector<testing::ScanReport>& reports, const char* prefix) {
  size_t count = 0;
  for (const auto& r : reports) count += r.what == "status" && r.text.rfind(prefix, 0) == 0;
  return count;
}

struct QrWire {
  int commands = 0;
  int64_t bytes = 0;
  int64_t request_bytes = 0;
};

// The exchanges after the last "56," up to the one that takes the logo off.
QrWire CollectQrWire(testing::DevSimProcess& sim) {
  const nlohmann::json log = sim.Control({{"op", "log"}});
  sim.Control({{"op", "clear_log"}});
  const nlohmann::json& exchanges = log["exchanges"];
  size_t close = exchanges.size();
  for (size_t i = 0; i < exchanges.size(); ++i) {
    if (exchanges[i]["cmd"] == 56) close = i;
  }
  QrWire wire;
  for (size_t i = close + 1; i < exchanges.size(); ++i) {
    const auto& e = exchanges[i];
    ++wire.commands;
    const int64_t request = 10 + static_cast<int64_t>(e.value("data", "").size());
    wire.request_bytes += request;
    wire.bytes += request + 17 + static_cast<int64_t>(e.value("answer", "").size());
    if (e["cmd"] == 150 && e.value("data", "") == "P14,000") break;
  }
  return wire;
}

double WireMs(int64_t bytes) { return static_cast<double>(bytes) * 10.0 * 1000.0 / kBaud; }

bool Run() {
  if (std::string(kDevsimPath).empty()) {
    std::printf("built without the simulator\n");
    return false;
  }
  testing::SettingsHome home;
  const std::filesystem::path scan = home.path() / "Bonuri";
  std::filesystem::create_directories(scan);
  std::string error;
  if (!home.LoadSettings(error)) {
    std::printf("settings: %s\n", error.c_str());
    return false;
  }
  BuildCatalogue();
  testing::DevSimProcess sim(kDevsimPath, {"--baud", std::to_string(kBaud), "--command-delay", "0"});
  PtyRelay relay(sim.Link());
  if (!sim.Started() || !relay.Ok()) {
    std::printf("the simulator or the relay did not start\n");
    return false;
  }
  Settings::Find("ScanFolder")->SetValue(scan.string());
  Settings::Find("SerialComPort")->SetValue(relay.SlavePath());
  Settings::Find("SerialComSpeed")->SetValue(std::to_string(kBaud));
  Settings::Find("ExtensiiBon")->SetValue("*.bon");
  Settings::Find("PrintQr")->SetValue("1");

  testing::RecordingScanHost host;
  QrMoments moments(relay);
  host.Watch([&moments](const testing::ScanReport& report) { moments.Take(report); });
  Thread_scanare::Options options;
  options.cycle_wait_ms = 20;
  options.notification_pause_ms = 1;
  Thread_scanare loop(host, options);
  loop.Start();
  const bool initialised = host.WaitFor(
      [](const std::vector<testing::ScanReport>& reports) {
        for (const auto& r : reports) {
          if (r.what == "status" && r.text == "Initializare cu succes, scanare pornita") return true;
        }
        return false;
      },
      kPatience);
  if (!initialised) {
    std::printf("the loop did not start\n");
    return false;
  }

  double measured_ms = 0, wire_ms = 0, device_ms = 0, worst_ratio = 0;
  int commands = 0;
  for (int i = 1; i <= kReceipts; ++i) {
    const std::string name = "qr" + std::to_string(i) + ".bon";
    std::FILE* file = std::fopen((home.path() / name).c_str(), "wb");
    for (const auto& line : SaleReceipt(2)) std::fprintf(file, "%s\r\n", line.c_str());
    std::fclose(file);
    std::filesystem::rename(home.path() / name, scan / name);
    const bool printed = host.WaitFor(
        [i](const std::vector<testing::ScanReport>& reports) {
          return StatusesStarting(reports, kQrPrinted) >= static_cast<size_t>(i) ||
                 StatusesStarting(reports, kQrFailed) > 0;
        },
        kPatience);
    if (!printed || StatusesStarting(host.Reports(), kQrFailed) > 0) {
      for (const auto& r : host.Reports("status")) {
        if (r.text.rfind(kQrFailed, 0) == 0) std::printf("%s\n", r.text.c_str());
      }
      std::printf("receipt %d: no QR code\n", i);
      return false;
    }
    const double took = Ms(moments.LastQrTime());
    const QrWire wire = CollectQrWire(sim);
    // The turnaround holds the request's line time (the simulator hears it at
    // line speed) and ends with the first answer byte: both are already in
    // the wire time.
    const double device = moments.LastDeviceMs() - WireMs(wire.request_bytes) - WireMs(wire.commands);
    measured_ms += took;
    device_ms += device;
    wire_ms += WireMs(wire.bytes);
    commands = wire.commands;
    worst_ratio = std::max(worst_ratio, (took - device) / WireMs(wire.bytes));
  }
  loop.RequestStop();
  loop.Wait();
  home.ReleaseSettings();

  std::printf("%-44s %10d\n", "QR commands per receipt (incl. 62, 64)", commands);
  Note("time per QR, 56 answered -> last QR answer", measured_ms / kReceipts, "ms");
  Note("wire time of those frames", wire_ms / kReceipts, "ms");
  Note("simulator processing in that time", device_ms / kReceipts, "ms");
  Note("raw ratio, measured / wire", measured_ms / wire_ms, "x");
  Note("worst receipt, (measured - simulator) / wire", worst_ratio, "x");
  return Report("(QR time - simulator) / wire time", (measured_ms - device_ms) / wire_ms, 1.10, "x");
}

}  // namespace
}  // namespace tarvo::bench

int main() { return tarvo::bench::Run() ? 0 : 1; }
