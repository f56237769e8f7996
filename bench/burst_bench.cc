// A burst: 50 receipt files of four lines (three sales and a cash payment)
// renamed into the scan folder of an idle, running loop at once, printed on
// tarvo-devsim at 115200 baud with no command delay (the simulator takes
// each request at line speed too). The wall time from the drop to the last
// file in BonOK is compared with the time every exchanged byte needs on the
// wire (10 bits a byte). Bound: 1.5 times the wire time. The driver's own
// share is what is left after the wire time and the device's processing; a
// pause the loop took is its own (the pause it may be in at the drop ends
// with the first file's event, so it is not taken off at its full length).
#include <cstdio>
#include <string>

#include "scan_bench_support.h"

namespace tarvo::bench {
namespace {

constexpr int kReceipts = 50;
constexpr int kSaleLines = 3;
constexpr int kBaud = 115200;
constexpr double kBound = 1.5;

std::string FileName(int index) {
  char name[32];
  std::snprintf(name, sizeof(name), "burst%03d.bon", index);
  return name;
}

bool Run() {
  RigOptions options;
  options.devsim_args = {"--baud", std::to_string(kBaud), "--command-delay", "0"};
  ScanRig rig(options);
  if (!rig.Ready()) {
    std::printf("set-up failed: %s\n", rig.Error().c_str());
    return false;
  }
  if (!rig.StartLoop()) {
    std::printf("the loop did not start\n");
    return false;
  }
  // Idle now: the loop pauses between looks at an empty folder.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (int i = 1; i <= kReceipts; ++i) rig.Stage(FileName(i), SaleReceipt(kSaleLines));
  WireCount discard;
  CollectWire(rig.Sim(), discard);
  const int exchanges_before = rig.Sim().Control({{"op", "status"}})["exchanges"].get<int>();
  const double turnaround_before = rig.Relay().DeviceTurnaroundMs();
  const double span_before = rig.Relay().DeviceAnswerSpanMs();
  const int64_t chunks_before = rig.Relay().AnswerChunksAfterFirst();
  const int64_t pauses_before = rig.Pauses();

  const Clock::time_point start = Clock::now();
  for (int i = 1; i <= kReceipts; ++i) rig.Publish(FileName(i));
  for (int i = 1; i <= kReceipts; ++i) {
    if (!rig.WaitPrinted(FileName(i), std::chrono::seconds(120))) {
      std::printf("%s was not printed\n", FileName(i).c_str());
      for (const auto& e : rig.Reports().Errors()) std::printf("  %s\n", e.c_str());
      return false;
    }
  }
  const Clock::time_point end = Clock::now();
  const int64_t pauses = rig.Pauses() - pauses_before;
  WireCount wire;
  CollectWire(rig.Sim(), wire);
  const int exchanges = rig.Sim().Control({{"op", "status"}})["exchanges"].get<int>() - exchanges_before;

  const double total = Ms(end - start);
  const double wire_ms = WireMs(wire.request_bytes + wire.answer_bytes, kBaud);
  const double device = DeviceMs(rig.Relay().DeviceTurnaroundMs() - turnaround_before,
                                 rig.Relay().DeviceAnswerSpanMs() - span_before,
                                 rig.Relay().AnswerChunksAfterFirst() - chunks_before, wire, kBaud);
  const double own = total - wire_ms - device;

  std::printf("burst: %d receipt files of %d lines renamed into the folder of an idle loop at once;\n"
              "       tarvo-devsim --baud %d --command-delay 0, requests paced by the simulator\n",
              kReceipts, kSaleLines + 1, kBaud);
  Note("drop -> last file in BonOK", total, "ms");
  std::printf("%-44s %10d (%d not answered; simulator counted %d)\n", "exchanges", wire.exchanges,
              wire.not_answered, exchanges);
  Note("wire time of every exchanged byte", wire_ms, "ms");
  Note("device time (processing + pacing overshoot)", device, "ms");
  std::printf("%-44s %10lld (pauses for an idle folder; one under way at the drop ends with it)\n",
              "pauses the loop began", static_cast<long long>(pauses));
  Note("driver's own time (the rest; pty hops included)", own, "ms");
  Note("per receipt, driver's own time", own / kReceipts, "ms");
  Note("driver's own time / wire time", own / wire_ms, "x");
  const bool complete = wire.exchanges == exchanges;
  if (!complete) std::printf("the log missed exchanges: the wire time above is too small\n");
  return Report("burst time / wire time", total / wire_ms, kBound, "x") && complete;
}

}  // namespace
}  // namespace tarvo::bench

int main() { return tarvo::bench::Run() ? 0 : 1; }
