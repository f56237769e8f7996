/*
 * Shared machinery for the scan-loop benches. ScanRig builds a temporary home with scan and
 * staging folders, loads the settings, starts tarvo-devsim and a PtyRelay in front of it, and
 * points the port setting at the relay; StartLoop then runs the real loop and waits for its
 * initialised report. BenchReports gathers the host's reports under a mutex for other threads to
 * query. PtyRelay copies bytes both ways on its own thread, time-stamps the first driver byte
 * after ArmFirstByte and sums the device turnaround and answer spans. CollectWire, WireMs and
 * DeviceMs turn the simulator's log and those sums into wire time and device time.
 */
#include "scan_bench_support.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "config/settings.h"
#include "device/catalogue.h"

namespace tarvo::bench {

using testing::kDevsimPath;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

bool Report(const char* what, double value, double bound, const char* unit) {
  bool ok = value < bound;
  std::printf("%-44s %10.3f %s   (bound < %.3f %s)  %s\n", what, value, unit, bound, unit, ok ? "OK" : "MISSED");
  return ok;
}

void Note(const char* what, double value, const char* unit) { std::printf("%-44s %10.3f %s\n", what, value, unit); }

// ---- reports ----

void BenchReports::Take(const testing::ScanReport& report) {
  std::unique_lock lock(mutex_);
  // Errors are taken from both error notifications and error statuses, so a failing bench can
  // print them; report kinds not named here are ignored.
  if (report.what == "cycle") {
    cycles_.push_back(report.at);
  } else if (report.what == "notify") {
    notifications_.push_back(report.at);
    if (report.kind == static_cast<int>(NotificationKind::kError)) errors_.push_back(report.text);
  } else if (report.what == "status") {
    if (report.kind == static_cast<int>(StatusKind::kError)) errors_.push_back(report.text);
  } else if (report.what == "initialised" && report.kind == 1 && !initialised_) {
    initialised_ = true;
    initialised_at_ = report.at;
    lock.unlock();
    changed_.notify_all();
  }
}

bool BenchReports::WaitInitialised(std::chrono::seconds patience) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [this] { return initialised_; });
}

Clock::time_point BenchReports::InitialisedAt() {
  std::lock_guard lock(mutex_);
  return initialised_at_;
}

// Counts the stamps at or after since; the lists grow for the rig's whole life, so each call scans
// all of them.
int BenchReports::CyclesSince(Clock::time_point since) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(cycles_.begin(), cycles_.end(), [&](auto t) { return t >= since; }));
}

int BenchReports::NotificationsSince(Clock::time_point since) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(notifications_.begin(), notifications_.end(), [&](auto t) { return t >= since; }));
}

std::vector<std::string> BenchReports::Errors() {
  std::lock_guard lock(mutex_);
  return errors_;
}

// ---- relay ----

namespace {

void MakeRaw(int fd) {
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) return;
  cfmakeraw(&tio);
  tcsetattr(fd, TCSANOW, &tio);
}

// Retries on EINTR, and on EAGAIN after waiting up to 100 ms for POLLOUT; any other error returns
// false. A partial write moves the pointer on past what was written.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return false;
      pollfd pfd = {fd, POLLOUT, 0};
      poll(&pfd, 1, 100);
      continue;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

PtyRelay::PtyRelay(const std::string& device_path) {
  // Non-blocking, so a read in Forward returns EAGAIN instead of stalling the relay thread.
  device_fd_ = open(device_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (device_fd_ >= 0) MakeRaw(device_fd_);
  termios raw{};
  cfmakeraw(&raw);
  char name[256];
  // The relay keeps its own slave descriptor open so that the master never
  // sees a hang-up while the driver has the port closed between cycles.
  if (openpty(&master_fd_, &keep_slave_fd_, name, &raw, nullptr) != 0) return;
  slave_path_ = name;
  fcntl(master_fd_, F_SETFL, fcntl(master_fd_, F_GETFL) | O_NONBLOCK);
  // The thread starts only after every descriptor and slave_path_ are set; after an openpty
  // failure there is no thread.
  thread_ = std::thread([this] { Loop(); });
}

PtyRelay::~PtyRelay() {
  // Loop looks at stop_ after each poll of at most 20 ms, so the join waits about that long plus
  // one forward.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (int fd : {master_fd_, keep_slave_fd_, device_fd_}) {
    if (fd >= 0) close(fd);
  }
}

// Clears first_byte_ so that WaitFirstByte waits for a byte sent after this call, not for one seen
// earlier.
void PtyRelay::ArmFirstByte() {
  std::lock_guard lock(mutex_);
  armed_ = true;
  first_byte_ = false;
}

bool PtyRelay::WaitFirstByte(std::chrono::seconds patience, Clock::time_point& at) {
  std::unique_lock lock(mutex_);
  if (!first_byte_seen_.wait_for(lock, patience, [this] { return first_byte_; })) return false;
  at = first_byte_at_;
  return true;
}

void PtyRelay::Loop() {
  while (!stop_) {
    pollfd fds[2] = {{master_fd_, POLLIN, 0}, {device_fd_, POLLIN, 0}};
    if (poll(fds, 2, 20) <= 0) continue;
    // A false from Forward ends the thread, and the relay then forwards nothing until it is
    // destroyed.
    if ((fds[0].revents & POLLIN) && !Forward(master_fd_, device_fd_, true)) return;
    if ((fds[1].revents & POLLIN) && !Forward(device_fd_, master_fd_, false)) return;
  }
}

bool PtyRelay::Forward(int from, int to, bool from_driver) {
  char buffer[4096];
  ssize_t got = read(from, buffer, sizeof(buffer));
  // EAGAIN, EINTR and EIO count as nothing to read, and the relay goes on; any other error stops
  // it.
  if (got < 0) return errno == EAGAIN || errno == EINTR || errno == EIO;
  if (got == 0) return true;
  if (from_driver) {
    {
      std::lock_guard lock(mutex_);
      // Only the first driver chunk after arming is stamped; clearing armed_ keeps later chunks
      // from moving the stamp.
      if (armed_) {
        first_byte_at_ = Clock::now();
        armed_ = false;
        first_byte_ = true;
        first_byte_seen_.notify_all();
      }
    }
    to_device_ += got;
    bool written = WriteAll(to, buffer, static_cast<size_t>(got));
    // Taken after the whole chunk has been written. A request that arrives in several chunks is
    // timed from its last chunk.
    request_delivered_at_ = Clock::now();
    awaiting_answer_ = true;
    CloseAnswer();
    return written;
  }
  const Clock::time_point now = Clock::now();
  // The first device chunk after a request adds its turnaround and opens an answer; the bytes of
  // later chunks are counted. For example, a request delivered at 0 ms with chunks at 3, 3.1 and
  // 3.5 ms gives 3 ms of turnaround, and a 0.5 ms span once CloseAnswer runs.
  if (awaiting_answer_) {
    turnaround_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(now - request_delivered_at_).count();
    awaiting_answer_ = false;
    in_answer_ = true;
    answer_started_at_ = now;
  } else if (in_answer_) {
    answer_bytes_after_first_ += got;
  }
  answer_last_at_ = now;
  from_device_ += got;
  return WriteAll(to, buffer, static_cast<size_t>(got));
}

// An answer ends when the driver sends its next request.
void PtyRelay::CloseAnswer() {
  // The span runs from the first answer chunk to the last, so an answer that came in a single
  // chunk adds zero.
  if (!in_answer_) return;
  answer_span_ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(answer_last_at_ - answer_started_at_).count();
  in_answer_ = false;
}

// ---- rig ----

ScanRig::ScanRig(const RigOptions& options) : loop_options_(options.loop) {
  // On this and every early return below, ready_ stays false and error_ says why.
  if (std::string(kDevsimPath).empty()) {
    error_ = "built without the simulator";
    return;
  }
  scan_ = home_.path() / "Bonuri";
  staging_ = home_.path() / "staging";
  std::filesystem::create_directories(scan_);
  std::filesystem::create_directories(staging_);
  if (!home_.LoadSettings(error_)) return;
  BuildCatalogue();
  sim_ = std::make_unique<testing::DevSimProcess>(kDevsimPath, options.devsim_args);
  if (!sim_->Started()) {
    error_ = "the simulator did not start";
    return;
  }
  relay_ = std::make_unique<PtyRelay>(sim_->Link());
  if (!relay_->Ok()) {
    error_ = "the relay could not open " + sim_->Link();
    return;
  }
  // The settings name the relay's slave path, not the simulator's link, so every byte passes
  // through the relay.
  Settings::Find("ScanFolder")->SetValue(scan_.string());
  Settings::Find("SerialComPort")->SetValue(relay_->SlavePath());
  Settings::Find("SerialComSpeed")->SetValue("115200");
  Settings::Find("ExtensiiBon")->SetValue("*.bon");
  host_.KeepReports(false);
  host_.Watch([this](const testing::ScanReport& report) { reports_.Take(report); });
  ready_ = true;
}

ScanRig::~ScanRig() {
  // The loop goes first, so it stops using the port before the relay and the simulator are torn
  // down.
  loop_.reset();
  relay_.reset();
  sim_.reset();
  home_.ReleaseSettings();
}

bool ScanRig::StartLoop() {
  loop_ = std::make_unique<Thread_scanare>(host_, loop_options_);
  loop_->Start();
  // Waits up to 120 s; on a time-out this returns false and the loop keeps running.
  return reports_.WaitInitialised(std::chrono::seconds(120));
}

void ScanRig::Drop(const std::string& name, const std::vector<std::string>& lines) {
  Stage(name, lines);
  Publish(name);
}

void ScanRig::Stage(const std::string& name, const std::vector<std::string>& lines) {
  // Lines end in CRLF. Publish's rename within the home moves the finished file in one step, so
  // the loop never sees it half written.
  std::ofstream out(staging_ / name, std::ios::binary);
  for (const auto& line : lines) out << line << "\r\n";
}

void ScanRig::Publish(const std::string& name) { std::filesystem::rename(staging_ / name, scan_ / name); }

void CollectWire(testing::DevSimProcess& sim, WireCount& count) {
  // The log is fetched and cleared in one request, so successive calls count separate exchanges.
  // Only answered or repeated exchanges add bytes: 10 framing bytes plus the request data, and 17
  // plus the answer.
  nlohmann::json log = sim.Control({{"op", "log"}, {"clear", true}});
  for (const auto& e : log["exchanges"]) {
    ++count.exchanges;
    std::string outcome = e.value("outcome", "");
    if (outcome != "answered" && outcome != "repeat") {
      ++count.not_answered;
      continue;
    }
    count.request_bytes += 10 + static_cast<int64_t>(e.value("data", "").size());
    count.answer_bytes += 17 + static_cast<int64_t>(e.value("answer", "").size());
  }
}

// 10 bits a byte; for example, 1152 bytes at 115200 baud take 100 ms.
double WireMs(int64_t bytes, int baud) { return static_cast<double>(bytes) * 10.0 * 1000.0 / baud; }

double DeviceMs(double turnaround_ms, double answer_span_ms, int64_t answer_chunks_after_first, const WireCount& wire,
                int baud) {
  const double one_byte_ms = WireMs(1, baud);
  const double answer_line_ms = one_byte_ms * static_cast<double>(answer_chunks_after_first);
  // The turnaround contains the request's line time and one byte for each exchange, and the span
  // contains one byte time for each counted byte after the first; what remains is the device's.
  // For example, 12 ms of turnaround for one exchange with 30 request bytes at 115200 baud: 12 -
  // 2.604 - 0.087 = 9.31 ms.
  return (turnaround_ms - WireMs(wire.request_bytes, baud) - one_byte_ms * wire.exchanges) +
         (answer_span_ms - answer_line_ms);
}

bool ScanRig::WaitPrinted(const std::string& name, std::chrono::seconds patience) {
  auto until = Clock::now() + patience;
  while (Clock::now() < until) {
    // Polled every 1 ms. A file in the error folder returns false at once, just as a time-out
    // does, so callers check Err themselves.
    if (std::filesystem::exists(Ok(name))) return true;
    if (std::filesystem::exists(Err(name))) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

std::vector<std::string> SaleReceipt(int sale_lines) {
  std::vector<std::string> lines;
  int total = 0;
  for (int i = 1; i <= sale_lines; ++i) {
    // Sale i costs i.00 at quantity 1, and the closing T line pays their sum; three sales give 1 +
    // 2 + 3 = "6.00".
    lines.push_back("S,1,______,_,__;Articol " + std::to_string(i) + ";" + std::to_string(i) + ".00;1;1;0;1;0;0;BUC");
    total += i;
  }
  lines.push_back("T,1,______,_,__;0;" + std::to_string(total) + ".00;;;;");
  return lines;
}

int64_t ResidentKib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The figure is in kB; stoll skips the leading spaces and stops at " kB". The function returns
    // 0 when there is no VmRSS line.
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6));
  }
  return 0;
}

bool LeasesWork(const std::filesystem::path& folder) {
  std::filesystem::path probe = folder / ".lease-probe";
  { std::ofstream(probe) << "x"; }
  // The writer was closed when its scope ended, since Linux refuses a read lease on a file that
  // has an open write descriptor; the lease is released and the probe removed either way.
  int fd = open(probe.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (fd >= 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
  }
  std::filesystem::remove(probe);
  return ok;
}

}  // namespace tarvo::bench
