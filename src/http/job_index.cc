#include "http/job_index.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "receipt/scan_folder.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// The folders in the order the listing reads them (it keeps the first
// spelling it meets); a job's bit in the index is its folder's place here.
enum Folder : int { kScan = 0, kOk, kErr, kAnswer, kWork, kFolders };

std::array<fs::path, kFolders> FoldersOf(const fs::path& scan) {
  const ScanFolderLayout layout{scan};
  return {scan, layout.Ok(), layout.Err(), layout.Answer(), layout.Work()};
}

constexpr uint8_t Bit(int folder) { return static_cast<uint8_t>(1u << folder); }
constexpr uint8_t kCompleted = Bit(kOk) | Bit(kErr);

constexpr uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF |
                                IN_MOVE_SELF | IN_ONLYDIR;

bool IsSubfolderName(const std::string& name) {
  return name == "BonOK" || name == "BonERR" || name == "BonANSWER" || name == "BonWORK";
}

bool EndsWithBon(const std::string& text) {
  return text.size() >= 4 && strcasecmp(text.c_str() + text.size() - 4, ".bon") == 0;
}

}  // namespace

JobIndex::JobIndex() : names_(LessIgnoringCase) {}

JobIndex::~JobIndex() { Stop(); }

void JobIndex::Start(const fs::path& scan) {
  if (worker_.joinable()) return;
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  stop_ = false;
  worker_ = std::thread([this] { Run(); });
  if (!scan.empty()) {
    std::lock_guard lock(mutex_);
    RequestBuild(scan);
  }
}

void JobIndex::Stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  Wake();
  worker_.join();
  std::lock_guard lock(mutex_);
  CloseWatch();
  ready_ = false;
  names_.clear();
  ::close(wake_fd_);
  wake_fd_ = -1;
}

void JobIndex::Wake() {
  const uint64_t one = 1;
  if (wake_fd_ >= 0 && ::write(wake_fd_, &one, sizeof one) < 0) {
    // The counter is full, so the worker is being woken anyway.
  }
}

// Caller holds mutex_.
void JobIndex::RequestBuild(const fs::path& scan) {
  if (!worker_.joinable() || ((build_wanted_ || building_) && wanted_ == scan)) return;
  wanted_ = scan;
  build_wanted_ = true;
  Wake();
}

void JobIndex::CloseWatch() {
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
  inotify_fd_ = -1;
  for (int& watch : watches_) watch = -1;
}

void JobIndex::Run() {
  for (;;) {
    fs::path target;
    int watch_fd = -1;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      if (build_wanted_) {
        build_wanted_ = false;
        building_ = true;
        target = wanted_;
      }
      watch_fd = inotify_fd_;
    }
    if (!target.empty()) {
      Build(target);
      continue;
    }
    // Without an index (no folder known yet when the service started, or
    // one that could not be watched, such as a sub-folder not made yet) the
    // folder is tried again every second.
    bool indexed = false;
    fs::path followed;
    {
      std::lock_guard lock(mutex_);
      indexed = ready_ || build_wanted_ || building_;
      followed = scan_;
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {watch_fd, POLLIN, 0}};
    const int ready = ::poll(fds, watch_fd >= 0 ? 2 : 1, indexed ? -1 : 1000);
    if (ready < 0) continue;
    if (ready == 0) {
      std::string error;
      if (followed.empty() && !ReadScanFolder(followed, error)) continue;
      std::lock_guard lock(mutex_);
      if (!ready_) RequestBuild(followed);
      continue;
    }
    if (fds[0].revents & POLLIN) {
      uint64_t count = 0;
      if (::read(wake_fd_, &count, sizeof count) < 0) count = 0;
    }
    if (watch_fd >= 0 && (fds[1].revents & POLLIN)) {
      std::lock_guard lock(mutex_);
      Drain();
    }
  }
}

// The watches go on before the folders are read: a file that moves while
// they are read is in the listing, in the events after it, or both, and the
// events applied over the listing give the folders as they are now.
void JobIndex::Build(const fs::path& scan) {
  const auto started = std::chrono::steady_clock::now();
  const auto folders = FoldersOf(scan);
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  int watches[kFolders] = {-1, -1, -1, -1, -1};
  bool watched = fd >= 0;
  for (int i = 0; watched && i < kFolders; ++i) {
    watches[i] = ::inotify_add_watch(fd, folders[i].c_str(), kWatchMask);
    watched = watches[i] >= 0;
  }
  Names names(LessIgnoringCase);
  bool mixed_case = false;
  for (int i = 0; watched && i < kFolders; ++i) {
    std::error_code ec;
    for (fs::directory_iterator it(folders[i], ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (IsHttpJobName(name)) Apply(i, name, true, names, mixed_case);
    }
    if (ec) watched = false;
  }
  std::lock_guard lock(mutex_);
  building_ = false;
  CloseWatch();
  scan_ = scan;
  if (!watched) {
    // A folder that is missing now: the next answer for it asks again.
    if (fd >= 0) ::close(fd);
    ready_ = false;
    names_.clear();
    changed_.notify_all();
    return;
  }
  inotify_fd_ = fd;
  std::copy(std::begin(watches), std::end(watches), watches_);
  names_.swap(names);
  mixed_case_ = mixed_case;
  ready_ = true;
  build_time_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  Drain();
  changed_.notify_all();
  if (on_built_) on_built_(scan, names_.size(), build_time_);
}

// Caller holds mutex_.
void JobIndex::Drain() {
  if (inotify_fd_ < 0) return;
  alignas(inotify_event) char buffer[64 * 1024];
  bool rebuild = false;
  for (;;) {
    ssize_t got = ::read(inotify_fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        rebuild = true;
        continue;
      }
      int folder = -1;
      for (int i = 0; i < kFolders; ++i) {
        if (watches_[i] == event->wd) folder = i;
      }
      if (folder < 0 || event->len == 0) continue;
      const std::string name(event->name);
      // A sub-folder made again (someone deleted it): its watch is gone.
      if (folder == kScan && (event->mask & IN_ISDIR) && IsSubfolderName(name)) rebuild = true;
      if (!IsHttpJobName(name)) continue;
      Apply(folder, name, (event->mask & (IN_CREATE | IN_MOVED_TO)) != 0, names_, mixed_case_);
    }
  }
  if (rebuild) {
    ready_ = false;
    CloseWatch();
    RequestBuild(scan_);
  }
}

void JobIndex::Apply(int folder, const std::string& name, bool present, Names& names, bool& mixed_case) {
  auto it = names.find(name);
  if (it != names.end() && it->first != name) {
    mixed_case = true;
    return;
  }
  if (present) {
    names[name] |= Bit(folder);
    return;
  }
  if (it == names.end()) return;
  it->second = static_cast<uint8_t>(it->second & ~Bit(folder));
  if (it->second == 0) names.erase(it);
}

// Caller holds mutex_; false means "read the folders instead".
bool JobIndex::Answers(const fs::path& scan) {
  if (!worker_.joinable()) return false;
  if (ready_ && scan_ == scan) Drain();
  if (ready_ && scan_ == scan) return !mixed_case_;
  RequestBuild(scan);
  return false;
}

std::vector<std::string> JobIndex::LatestJobs(const fs::path& scan, int limit) {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mutex_);
    if (!Answers(scan)) return tarvo::LatestJobs(scan, limit);
    for (auto it = names_.rbegin(); it != names_.rend() && static_cast<int>(names.size()) < limit; ++it) {
      names.push_back(it->first);
    }
  }
  std::vector<std::string> jobs;
  jobs.reserve(names.size());
  for (const auto& name : names) jobs.push_back(LatestJobEntry(scan, name));
  return jobs;
}

// The listing sorts "name=printed" / "name=failed" as text: a name that is
// a prefix of the greatest one ("x.bon" before "x.bon.bon") can sort after
// it, so those few are weighed too.
std::optional<std::pair<std::string, bool>> JobIndex::LastCompleted() const {
  auto greatest = std::find_if(names_.rbegin(), names_.rend(), [](const auto& e) { return (e.second & kCompleted) != 0; });
  if (greatest == names_.rend()) return std::nullopt;
  auto entry = [](const std::string& name, uint8_t bits) {
    return name + ((bits & Bit(kErr)) != 0 ? "=failed" : "=printed");
  };
  const std::string& greatest_name = greatest->first;
  std::string best_name = greatest_name;
  std::string best = entry(greatest_name, greatest->second);
  for (size_t length = 9; length < greatest_name.size(); ++length) {
    std::string prefix = greatest_name.substr(0, length);
    if (!EndsWithBon(prefix)) continue;
    auto found = names_.find(prefix);
    if (found == names_.end() || (found->second & kCompleted) == 0) continue;
    std::string candidate = entry(found->first, found->second);
    if (LessIgnoringCase(best, candidate)) {
      best = candidate;
      best_name = found->first;
    }
  }
  return std::make_pair(best_name, best.size() >= 7 && best.compare(best.size() - 7, 7, "=failed") == 0);
}

std::optional<LastReceipt> JobIndex::FindLastReceipt(const fs::path& scan) {
  std::optional<std::pair<std::string, bool>> last;
  {
    std::lock_guard lock(mutex_);
    if (!Answers(scan)) return tarvo::FindLastReceipt(scan);
    last = LastCompleted();
  }
  if (!last) return std::nullopt;
  return DescribeLastReceipt(scan, last->first, last->second);
}

bool JobIndex::Ready(const fs::path& scan) {
  std::lock_guard lock(mutex_);
  return Answers(scan);
}

bool JobIndex::WaitReady(const fs::path& scan, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return Answers(scan); });
}

std::chrono::milliseconds JobIndex::LastBuildTime() {
  std::lock_guard lock(mutex_);
  return build_time_;
}

}  // namespace tarvo
