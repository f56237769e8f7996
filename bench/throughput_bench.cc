// End-to-end throughput of the scan loop: 200 receipts of 20 sale lines and a
// cash payment each, all placed in the scan folder before the loop starts,
// printed on tarvo-devsim at 115200 baud with no command delay.
//
// The simulator takes the driver's requests at 115200 baud too, so both
// directions of the line take their wire time. Time is counted from the loop reporting itself initialised to the
// last file reaching BonOK, and split into:
//   wire time    sum over the simulator's logged exchanges of
//                (10 + request data + 17 + answer data) bytes x 10 bits / 115200
//   fixed waits  the pauses the loop takes by design: its last start-up
//                pause, 300 ms after a cycle with no further file, 2 s after every
//                notification, and a stable-look pause per file if read
//                leases are refused here
//   device       the simulator's processing (request delivered -> first
//                answer byte, less the request's and that byte's line time)
//   driver       what is left: the driver's own time (and the pty hops and
//                the relay's scheduling, which the driver is charged with)
// Bound: driver < 10 % of wire time.
#include <cstdio>
#include <string>
#include <vector>

#include "scan_bench_support.h"

namespace tarvo::bench {
namespace {

constexpr int kReceipts = 200;
constexpr int kSaleLines = 20;
constexpr int kBaud = 115200;
// The simulator keeps its last 5000 exchanges; the log is taken and cleared
// this often, right after a file reached BonOK, when the loop is in its pause.
constexpr int kCollectEvery = 50;

std::string FileName(int index) {
  char name[32];
  std::snprintf(name, sizeof(name), "r%04d.bon", index);
  return name;
}

double WireMs(int64_t bytes) { return bench::WireMs(bytes, kBaud); }

bool Run() {
  RigOptions options;
  options.devsim_args = {"--baud", std::to_string(kBaud), "--command-delay", "0"};
  ScanRig rig(options);
  if (!rig.Ready()) {
    std::printf("set-up failed: %s\n", rig.Error().c_str());
    return false;
  }
  const bool leases = LeasesWork(rig.ScanFolder());
  for (int i = 1; i <= kReceipts; ++i) rig.Drop(FileName(i), SaleReceipt(kSaleLines));
  if (!rig.StartLoop()) {
    std::printf("the loop did not start\n");
    return false;
  }
  const Clock::time_point start = rig.Reports().InitialisedAt();
  // The loop pauses after its start-up: nothing is on the line now.
  rig.Sim().Control({{"op", "clear_log"}});
  const int exchanges_before = rig.Sim().Control({{"op", "status"}})["exchanges"].get<int>();
  const int64_t relay_before = rig.Relay().BytesToDevice() + rig.Relay().BytesFromDevice();
  const int64_t pauses_before = rig.Pauses();
  const double turnaround_before = rig.Relay().DeviceTurnaroundMs();

  WireCount wire;
  for (int i = 1; i <= kReceipts; ++i) {
    if (!rig.WaitPrinted(FileName(i), std::chrono::seconds(120))) {
      std::printf("%s was not printed\n", FileName(i).c_str());
      for (const auto& e : rig.Reports().Errors()) std::printf("  %s\n", e.c_str());
      return false;
    }
    if (i % kCollectEvery == 0 && i < kReceipts) CollectWire(rig.Sim(), wire);
  }
  const Clock::time_point end = Clock::now();
  CollectWire(rig.Sim(), wire);
  const int exchanges_after = rig.Sim().Control({{"op", "status"}})["exchanges"].get<int>();
  const int64_t relay_bytes = rig.Relay().BytesToDevice() + rig.Relay().BytesFromDevice() - relay_before;

  const Thread_scanare::Options loop;
  const int cycles = rig.Reports().CyclesSince(start);
  const int notifications = rig.Reports().NotificationsSince(start);
  // The loop pauses only when no further file waits: at most once here, at the end.
  const int64_t pauses = rig.Pauses() - pauses_before;
  const double cycle_waits = static_cast<double>(loop.cycle_wait_ms) * static_cast<double>(pauses);
  const double notification_waits = static_cast<double>(loop.notification_pause_ms) * notifications;
  const double look_waits = leases ? 0.0 : static_cast<double>(loop.stable_look_ms) * kReceipts;
  const double fixed = loop.startup_retry_wait_ms + cycle_waits + notification_waits + look_waits;
  const double total = Ms(end - start);
  const double wire_ms = WireMs(wire.request_bytes + wire.answer_bytes);
  const double driver = total - wire_ms - fixed;

  std::printf("throughput: %d receipts x (%d sales + payment), all in the scan folder before the loop started;\n"
              "            tarvo-devsim --baud %d --command-delay 0, requests paced by the simulator\n",
              kReceipts, kSaleLines, kBaud);
  Note("total, initialised -> last file in BonOK", total, "ms");
  std::printf("%-44s %10d (%d not answered; simulator counted %d)\n", "exchanges in the log", wire.exchanges,
              wire.not_answered, exchanges_after - exchanges_before);
  std::printf("%-44s %10lld + %lld bytes\n", "request + answer frame bytes",
              static_cast<long long>(wire.request_bytes), static_cast<long long>(wire.answer_bytes));
  Note("wire time (from the simulator's log)", wire_ms, "ms");
  Note("wire time of the bytes the relay carried", WireMs(relay_bytes), "ms");
  std::printf("%-44s %10.3f ms (start-up pause %d, %lld pauses of %d ms in %d cycles, %d notifications "
              "x %d ms, leases %s)\n",
              "fixed waits", fixed, loop.startup_retry_wait_ms, static_cast<long long>(pauses), loop.cycle_wait_ms,
              cycles, notifications, loop.notification_pause_ms, leases ? "work" : "refused: +stable looks");
  // The simulator's processing is the device's time, not the driver's (the
  // relay starts counting with the loop).
  const double turnaround = rig.Relay().DeviceTurnaroundMs() - turnaround_before;
  const double answer_span = rig.Relay().DeviceAnswerSpanMs();
  const int64_t answer_chunks = rig.Relay().AnswerChunksAfterFirst();
  const double answer_line = WireMs(answer_chunks);
  const double device_processing = DeviceMs(turnaround, answer_span, answer_chunks, wire, kBaud);
  const double own = driver - device_processing;
  Note("total - wire - fixed", driver, "ms");
  Note("simulator turnaround (incl. 1st answer byte)", turnaround, "ms");
  Note("answers: first byte -> last byte", answer_span, "ms");
  Note("  of which line time", answer_line, "ms");
  Note("device time (processing + pacing overshoot)", device_processing, "ms");
  Note("driver's own time (the rest; pty relay hops included)", own, "ms");
  Note("per receipt, driver's own time", own / kReceipts, "ms");
  std::printf("%-44s %10.1f %%  (not compared: the device's processing counted as the driver's)\n",
              "raw (total - wire - fixed) / wire time", 100.0 * driver / wire_ms);
  bool complete = wire.exchanges == exchanges_after - exchanges_before;
  if (!complete) std::printf("the log missed exchanges: the wire time above is too small\n");
  bool ok = Report("driver's own time / wire time", 100.0 * own / wire_ms, 10.0, "%");
  return ok && complete;
}

}  // namespace
}  // namespace tarvo::bench

int main() { return tarvo::bench::Run() ? 0 : 1; }
