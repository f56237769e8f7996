/*
 * Sits between the wire session and the device model. OnRequest takes one request under the mutex
 * and refreshes the time-limited fault conditions. It then NAKs the request, replays the cached
 * answer for a repeat, or executes it on the FiscalDevice and builds a frame or a first text line.
 * Answer faults can then drop, delay, corrupt or truncate what goes out, and each outcome is
 * appended to a bounded exchange log. Control serves JSON control requests under the same mutex:
 * it reads status, roll and log, arms faults, moves the device clock and patches the persisted
 * state.
 */
#include "simulator.h"

#include <cstdio>
#include <ctime>

#include "cp1250.h"
#include "decimal.h"
#include "state_file.h"

namespace devsim {
namespace {

// Beyond this many entries the oldest is dropped, so a long run keeps only the most recent
// exchanges.
constexpr size_t kLogLimit = 5000;

// A request counts as a repeat only when sequence number, command and data all match the last
// executed request.
bool SameRequest(const WireEvent& a, const WireEvent& b) {
  return a.seq == b.seq && a.cmd == b.cmd && a.data == b.data;
}

// Without "ms" the fault lasts until its counterpart or reset_faults clears it, because the
// deadline is time_point::max. With "ms": 2000 it ends two seconds from now.
Simulator::Clock::time_point Until(const nlohmann::json& request, Simulator::Clock::time_point now) {
  if (!request.contains("ms")) return Simulator::Clock::time_point::max();
  return now + std::chrono::milliseconds(request.at("ms").get<int>());
}

nlohmann::json Error(const std::string& text) { return {{"ok", false}, {"error", text}}; }

// "yyyy-mm-ddTHH:MM:SS" in local time.
std::optional<std::time_t> ParseLocalTime(const std::string& text) {
  std::tm t{};
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                  &t.tm_min, &t.tm_sec) != 6) {
    return std::nullopt;
  }
  // struct tm counts years from 1900 and months from 0, so the parsed numbers are shifted before
  // mktime.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // -1 lets mktime decide whether daylight saving applies at that local time.
  t.tm_isdst = -1;
  std::time_t value = std::mktime(&t);
  if (value == -1) return std::nullopt;
  return value;
}

}  // namespace

// Each byte becomes two upper-case hex digits, separated by single spaces: bytes 0x80 and 0x0A
// give "80 0A".
std::string HexBytes(const StatusBytes& bytes) {
  std::string out;
  char buffer[4];
  for (auto b : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X", b);
    out += (out.empty() ? "" : " ") + std::string(buffer);
  }
  return out;
}

Simulator::Simulator(SimulatorOptions options, DeviceState initial_state,
                     FiscalDevice::WallClock wall_clock)
    : options_(std::move(options)),
      device_(std::move(initial_state), PaperRoll(options_.roll_folder), std::move(wall_clock)) {}

// Recomputes the device conditions from the deadlines in faults_ against the steady clock. Each
// locked entry point calls it first, so a fault set with "ms" switches itself off without a timer.
void Simulator::ExpireConditions() {
  const auto now = Clock::now();
  DeviceConditions& c = device_.conditions();
  c.paper_out = faults_.paper_out_until > now;
  c.paper_near_end = faults_.paper_near_end_until > now;
  c.pc_mode_off = faults_.pc_mode_off_until > now;
  c.fiscal_memory_nearly_full = faults_.fm_nearly_full_until > now;
  // The capacity override applies only while the nearly-full condition holds, and is 0 otherwise.
  c.fiscal_memory_capacity_override = c.fiscal_memory_nearly_full ? faults_.fm_capacity : 0;
  // A Z report clears the flag inside the device before its time is up.
  if (faults_.z_overdue_until <= now) c.z_overdue = false;
}

// TakeStateChanged runs before the path check, so the change flag is consumed even when nothing
// persists. A failed save is kept in last_save_error_ for the status op and printed, but the
// answer still goes out.
void Simulator::SaveIfChanged() {
  if (!device_.TakeStateChanged() || options_.state_path.empty()) return;
  std::string error;
  if (!SaveDeviceState(options_.state_path, device_.state(), error)) {
    last_save_error_ = error;
    std::fprintf(stderr, "tarvo-devsim: cannot save state: %s\n", error.c_str());
  }
}

namespace {

// Timestamp for log entries, on the same steady clock the fault deadlines use.
int64_t MicrosecondsNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Simulator::Clock::now().time_since_epoch()).count();
}

}  // namespace

WirePlan Simulator::OnRequest(const WireEvent& request) {
  std::lock_guard lock(mutex_);
  ExpireConditions();
  WirePlan plan;
  LogEntry entry{request.cmd, request.seq, Cp1250ToUtf8(request.data), "", "", 0, "answered", MicrosecondsNow()};
  // A pending NAK fault rejects the request before the device sees it. last_request_ is not
  // updated, so the host's retry is executed normally.
  if (faults_.nak_requests > 0) {
    --faults_.nak_requests;
    plan.nak = true;
    entry.outcome = "nak";
    Log(std::move(entry));
    return plan;
  }
  std::string answer;
  if (last_request_ && SameRequest(*last_request_, request)) {
    // A repeated sequence number means the host lost our answer: send it again
    // without doing the command twice.
    answer = last_answer_;
    entry.outcome = "repeat";
  } else {
    Reply reply = device_.Execute(request.cmd, request.data);
    StatusBytes status = device_.StatusFor(reply);
    entry.answer = Cp1250ToUtf8(reply.data);
    entry.status = HexBytes(status);
    entry.error = reply.error;
    // For a text answer the first line goes out at once, ended by LF. The remaining lines wait in
    // plan.text_lines, one per DC1 from the host, and the log shows only the first line.
    if (!reply.text_lines.empty()) {
      answer = reply.text_lines.front() + wire::kLineFeed;
      plan.text_lines.assign(reply.text_lines.begin() + 1, reply.text_lines.end());
      entry.answer = Cp1250ToUtf8(reply.text_lines.front());
      entry.outcome = "text";
    } else {
      answer = BuildAnswerFrame(request.seq, request.cmd, reply.data, status);
    }
    // Only the first part is cached. When a request is repeated, that cached first part is sent
    // and plan.text_lines stays empty.
    last_request_ = request;
    last_answer_ = answer;
    // Busy time grows with printing: with command_delay 20 ms and 3 printed lines, the answer
    // waits 20 * (1 + 3) = 80 ms.
    plan.busy = options_.command_delay * (1 + reply.printed_lines);
    SaveIfChanged();
  }
  // Answer faults also apply to repeated answers taken from the cache, so a host that repeats
  // after a dropped answer still gets the executed result.
  plan.answer = ApplyAnswerFaults(answer, entry.outcome, plan);
  const auto now = Clock::now();
  // A SYN storm stretches the busy time to the end of its window. syn_while_busy is left as it
  // was, so SYN keeps flowing unless a delay fault turned it off.
  if (faults_.syn_storm_until > now) {
    plan.busy = std::max(plan.busy, std::chrono::duration_cast<std::chrono::milliseconds>(
                                        faults_.syn_storm_until - now));
  }
  Log(std::move(entry));
  return plan;
}

// Drop wins over everything and returns nothing. A delay can combine with a following corrupt or
// truncate, but at most one of those two applies. Each counter goes down only when its fault is
// actually used.
std::string Simulator::ApplyAnswerFaults(const std::string& frame, std::string& outcome, WirePlan& plan) {
  if (faults_.drop_answers > 0) {
    --faults_.drop_answers;
    outcome = "dropped";
    return "";
  }
  if (faults_.delay_answers > 0) {
    --faults_.delay_answers;
    plan.busy += faults_.delay;
    // A delayed answer is silent: the host sees no SYN while it waits.
    plan.syn_while_busy = false;
    outcome = "delayed";
  }
  // Text answers end in LF rather than the terminator, so corrupt and truncate skip them and their
  // counters stay untouched.
  if (frame.empty() || frame.back() != wire::kTerminator) return frame;
  if (faults_.corrupt_checksums > 0) {
    --faults_.corrupt_checksums;
    outcome = "corrupted";
    std::string bad = frame;
    // The byte just before the terminator is switched between 0x30 and 0x31; any other value
    // becomes 0x30.
    char& last_digit = bad[bad.size() - 2];
    last_digit = static_cast<char>(last_digit == 0x30 ? 0x31 : 0x30);
    return bad;
  }
  if (faults_.truncate_answers > 0) {
    --faults_.truncate_answers;
    outcome = "truncated";
    // Keeps everything up to and including the first separator, then adds the terminator. Without
    // a separator, find gives npos, npos + 1 wraps to 0, and only the terminator remains.
    return frame.substr(0, frame.find(wire::kSeparator) + 1) + wire::kTerminator;
  }
  return frame;
}

// An unparseable frame is logged with zero command and sequence and NAKed. The answer cache is
// left as it was, so a later valid repeat still matches.
WirePlan Simulator::OnMalformed() {
  std::lock_guard lock(mutex_);
  Log(LogEntry{0, 0, "", "", "", 0, "malformed", MicrosecondsNow()});
  WirePlan plan;
  plan.nak = true;
  return plan;
}

// exchanges_ counts every logged event, including entries later dropped by the limit or removed by
// a clear.
void Simulator::Log(LogEntry entry) {
  ++exchanges_;
  log_.push_back(std::move(entry));
  if (log_.size() > kLogLimit) log_.pop_front();
}

// Locked read of the deadline set by the disconnect and power-cycle faults.
Simulator::Clock::time_point Simulator::OfflineUntil() {
  std::lock_guard lock(mutex_);
  return faults_.offline_until;
}

void Simulator::SetSlavePath(const std::string& path) {
  std::lock_guard lock(mutex_);
  slave_path_ = path;
}

// Consumes the change flag before writing, so the next SaveIfChanged does not write the same state
// again. With no state path it reports success.
bool Simulator::SaveNow(std::string& error) {
  std::lock_guard lock(mutex_);
  device_.TakeStateChanged();
  return options_.state_path.empty() || SaveDeviceState(options_.state_path, device_.state(), error);
}

// Called only from Control, which already holds the mutex, so it takes no lock of its own.
nlohmann::json Simulator::Status() {
  const StatusBytes status = device_.IdleStatus();
  const DeviceConditions& c = device_.conditions();
  return {{"ok", true},
          {"slave", slave_path_},
          {"status", HexBytes(status)},
          {"fiscal_receipt_open", device_.FiscalReceiptOpen()},
          {"nonfiscal_receipt_open", device_.NonFiscalReceiptOpen()},
          {"daily_z_overdue", device_.DailyZOverdue()},
          {"paper_out", c.paper_out},
          {"pc_mode", !c.pc_mode_off},
          {"device_time", device_.NowText()},
          {"exchanges", exchanges_},
          {"roll", device_.roll().roll_path()},
          {"save_error", last_save_error_},
          {"faults", faults_.Describe(Clock::now())}};
}

nlohmann::json Simulator::Control(const nlohmann::json& request) {
  std::lock_guard lock(mutex_);
  ExpireConditions();
  // A missing or unrecognised op falls through to the error answer at the end.
  const std::string op = request.value("op", "");
  if (op == "status") return Status();
  if (op == "state") return {{"ok", true}, {"state", device_.state()}};
  if (op == "roll") {
    nlohmann::json documents = nlohmann::json::array();
    for (const auto& d : ReadRoll(device_.roll().roll_path())) {
      documents.push_back({{"kind", d.kind}, {"slip", d.slip}, {"time", d.time}, {"image", d.image},
                           {"lines", d.lines}});
    }
    return {{"ok", true}, {"folder", device_.roll().folder()}, {"documents", documents}};
  }
  if (op == "log") {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& e : log_) {
      entries.push_back({{"cmd", e.cmd}, {"seq", e.seq}, {"data", e.data}, {"answer", e.answer},
                         {"status", e.status}, {"error", e.error}, {"outcome", e.outcome},
                         {"at_us", e.at_us}});
    }
    // Taken and cleared in one step, nothing logged in between is lost.
    if (request.value("clear", false)) log_.clear();
    return {{"ok", true}, {"exchanges", entries}};
  }
  if (op == "clear_log") {
    log_.clear();
    return {{"ok", true}};
  }
  if (op == "fault") return Fault(request);
  // The conditions are reset to their defaults too, so flags raised directly on the device, such
  // as z_overdue, go down as well.
  if (op == "reset_faults") {
    faults_.Reset();
    device_.conditions() = DeviceConditions{};
    ExpireConditions();
    return {{"ok", true}};
  }
  if (op == "set_clock") return SetClock(request);
  if (op == "patch_state") return PatchState(request);
  if (op == "set_vat") return SetVat(request);
  return Error("unknown op: " + op);
}

// Each kind replaces any earlier setting of the same fault rather than adding to it. Count is
// checked before the kind, so count 0 is refused even for timed kinds that do not use it.
nlohmann::json Simulator::Fault(const nlohmann::json& request) {
  const std::string kind = request.value("kind", "");
  const int count = request.value("count", 1);
  const auto now = Clock::now();
  if (count < 1) return Error("count must be at least 1");
  if (kind == "nak") {
    faults_.nak_requests = count;
  } else if (kind == "drop") {
    faults_.drop_answers = count;
  } else if (kind == "corrupt_checksum") {
    faults_.corrupt_checksums = count;
  } else if (kind == "truncate") {
    faults_.truncate_answers = count;
  } else if (kind == "delay") {
    faults_.delay_answers = count;
    faults_.delay = std::chrono::milliseconds(request.value("ms", 1000));
  } else if (kind == "syn_storm") {
    faults_.syn_storm_until = now + std::chrono::milliseconds(request.value("ms", 1000));
  } else if (kind == "paper_out") {
    faults_.paper_out_until = Until(request, now);
  } else if (kind == "paper_near_end") {
    faults_.paper_near_end_until = Until(request, now);
  } else if (kind == "paper_back") {
    // Setting both deadlines to the clock's epoch, which is already past, ends both paper faults
    // at once.
    faults_.paper_out_until = faults_.paper_near_end_until = {};
  } else if (kind == "pc_mode_off") {
    faults_.pc_mode_off_until = Until(request, now);
  } else if (kind == "pc_mode_on") {
    faults_.pc_mode_off_until = {};
  } else if (kind == "z_overdue") {
    faults_.z_overdue_until = Until(request, now);
    // Raised directly on the device; ExpireConditions only ever lowers it, once the deadline
    // passes.
    device_.conditions().z_overdue = true;
  } else if (kind == "fm_nearly_full") {
    const int free_records = request.value("free", 10);
    if (free_records < 0) return Error("free must not be negative");
    faults_.fm_nearly_full_until = Until(request, now);
    // Capacity counts from the records already stored: with 40 records and free 10, the override
    // becomes 50.
    faults_.fm_capacity = static_cast<int>(device_.state().fiscal_memory.size()) + free_records;
  } else if (kind == "disconnect" || kind == "power_cycle") {
    faults_.offline_until = now + std::chrono::milliseconds(request.value("ms", 500));
    if (kind == "power_cycle") {
      device_.PowerCycle();
      last_request_.reset();
      SaveIfChanged();
    }
  } else {
    return Error("unknown fault kind: " + kind);
  }
  ExpireConditions();
  return {{"ok", true}, {"faults", faults_.Describe(now)}};
}

// The device clock is an offset kept in the state. "advance_seconds" adds to it directly, while
// "time" adds the difference between the wanted time and the current device time.
nlohmann::json Simulator::SetClock(const nlohmann::json& request) {
  DeviceState& state = device_.mutable_state();
  if (request.contains("advance_seconds")) {
    state.clock_offset_seconds += request.at("advance_seconds").get<std::int64_t>();
  } else if (request.contains("time")) {
    auto wanted = ParseLocalTime(request.at("time").get<std::string>());
    if (!wanted) return Error("time must be yyyy-mm-ddTHH:MM:SS");
    state.clock_offset_seconds += *wanted - device_.Now();
  } else {
    return Error("set_clock needs time or advance_seconds");
  }
  std::string error;
  // The state is saved here directly, and a failed save becomes the control answer even though the
  // clock has already moved.
  if (!options_.state_path.empty() && !SaveDeviceState(options_.state_path, state, error)) return Error(error);
  return {{"ok", true}, {"device_time", device_.NowText()}};
}

nlohmann::json Simulator::SetVat(const nlohmann::json& request) {
  // All four rates are parsed with two decimals and range-checked before anything changes. They
  // are then written through PatchState, so the open-receipt check and the save apply the same
  // way.
  const auto rates = request.value("rates", std::vector<std::string>{});
  if (rates.size() != 4) return Error("rates needs four texts, A to D");
  nlohmann::json values = nlohmann::json::array();
  for (const auto& text : rates) {
    auto rate = ParseScaled(text, 2);
    if (!rate || *rate < 0 || *rate > 10002) return Error("not a VAT rate: " + text);
    values.push_back(*rate);
  }
  return PatchState({{"patch", {{"vat_rates", values}}}});
}

// Refused while a receipt is open. The patch is merged into the JSON form of the current state,
// and the result must convert back to DeviceState, or the state stays as it was.
nlohmann::json Simulator::PatchState(const nlohmann::json& request) {
  if (device_.FiscalReceiptOpen() || device_.NonFiscalReceiptOpen()) {
    return Error("a receipt is open");
  }
  nlohmann::json merged = device_.state();
  merged.merge_patch(request.value("patch", nlohmann::json::object()));
  try {
    device_.mutable_state() = merged.get<DeviceState>();
  } catch (const std::exception& e) {
    return Error(std::string("patch does not fit the device state: ") + e.what());
  }
  std::string error;
  if (!options_.state_path.empty() && !SaveDeviceState(options_.state_path, device_.state(), error)) {
    return Error(error);
  }
  return {{"ok", true}, {"state", device_.state()}};
}

}  // namespace devsim
