/*
 * Keeps a map from Idempotency-Key to the job and body digest it queued, mirrored in an
 * append-only log of K and F lines. Load rebuilds the map by replaying the log, dropping expired
 * keys and compacting a bloated file. A Hold serialises requests for one key through the mutex,
 * the held set and the condition variable; its Record appends and fsyncs a line before the map
 * changes, and Forget appends an F line. Compact rewrites the file atomically with only the live
 * records.
 */
#include "http/idempotency_keys.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "common/atomic_file.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// One line per event, fields separated by TAB (a key holds no TAB):
//   K <seconds> <body digest> <job id> <key>   the key queued that job
//   F <seconds> <key>                          the key is free again
constexpr char kRecordTag = 'K';
constexpr char kForgetTag = 'F';

// Wall-clock seconds, the default for now_ until a test replaces it.
int64_t SystemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The key goes last so that SplitTabs can leave it whole even if it holds spaces.
std::string RecordLine(const std::string& key, const IdempotencyRecord& record) {
  return std::string(1, kRecordTag) + '\t' + std::to_string(record.recorded_at) + '\t' + record.body_digest + '\t' +
         record.job_id + '\t' + key + '\n';
}

std::string ForgetLine(const std::string& key, int64_t now) {
  return std::string(1, kForgetTag) + '\t' + std::to_string(now) + '\t' + key + '\n';
}

// The whole text must be consumed, so "12x" or "" is refused.
bool ParseSeconds(const std::string& text, int64_t& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Cuts at most fields - 1 tabs; with fields = 4, "1000\td\tj\tk" gives four parts, while a line
// with fewer tabs gives fewer parts, which callers reject.
std::vector<std::string> SplitTabs(const std::string& line, size_t fields) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (parts.size() + 1 < fields) {
    size_t tab = line.find('\t', start);
    if (tab == std::string::npos) break;
    parts.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  parts.push_back(line.substr(start));  // the key comes last and may hold anything but TAB
  return parts;
}

}  // namespace

IdempotencyKeys::IdempotencyKeys(fs::path file) : file_(std::move(file)), now_(SystemSeconds) {}

bool IdempotencyKeys::CheckKey(const std::string& key, std::string& error) {
  if (key.empty()) {
    error = "Idempotency-Key is empty; send 1 to 255 printable ASCII characters, for example a UUID";
    return false;
  }
  if (key.size() > kMaxKeyLength) {
    error = "Idempotency-Key is " + std::to_string(key.size()) + " characters long; at most 255 are accepted";
    return false;
  }
  for (unsigned char c : key) {
    if (c < 0x20 || c > 0x7E) {
      error = "Idempotency-Key may hold only printable ASCII characters (space to ~)";
      return false;
    }
  }
  return true;
}

// Starts from an empty table each time; an empty path or a missing file is a success with no keys.
bool IdempotencyKeys::Load(std::string& error) {
  std::lock_guard lock(mutex_);
  records_.clear();
  lines_in_file_ = 0;
  if (file_.empty()) return true;
  std::error_code ec;
  if (!fs::exists(file_, ec)) return true;
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    error = "Cannot read " + file_.string() + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    ++lines_in_file_;
    int64_t at = 0;
    if (line.size() < 3 || line[1] != '\t') continue;  // a line cut short by a crash
    if (line[0] == kRecordTag) {
      std::vector<std::string> parts = SplitTabs(line.substr(2), 4);
      // Rejects a bad time, a digest that is not 64 characters or an empty job id; the parts are
      // time, digest, job, key.
      if (parts.size() != 4 || !ParseSeconds(parts[0], at) || parts[1].size() != 64 || parts[2].empty()) continue;
      std::string check;
      if (!CheckKey(parts[3], check)) continue;
      // A later K line for the same key replaces the earlier one, and an F line erases it, so
      // replay order matters.
      records_[parts[3]] = IdempotencyRecord{parts[2], parts[1], at};
    } else if (line[0] == kForgetTag) {
      std::vector<std::string> parts = SplitTabs(line.substr(2), 2);
      if (parts.size() == 2) records_.erase(parts[1]);
    }
  }
  // The clock is read here, so records that expired while the program was down are dropped before
  // anything is served.
  DropExpired(now_());
  // A file of forgotten keys is rewritten now rather than read again at every start.
  if (lines_in_file_ > 2 * records_.size() + 64) return Compact(error);
  return true;
}

// Strict, so a record made at 1000 is live up to 87399 and gone at 87400 (1000 + 86400).
bool IdempotencyKeys::Live(const IdempotencyRecord& record, int64_t now) const {
  return now - record.recorded_at < std::chrono::duration_cast<std::chrono::seconds>(kKeepFor).count();
}

void IdempotencyKeys::DropExpired(int64_t now) {
  std::erase_if(records_, [&](const auto& entry) { return !Live(entry.second, now); });
  // Evicts the oldest until the size is below kCapacity, leaving room for the one record Record is
  // about to add.
  while (records_.size() >= kCapacity) {
    auto oldest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
      return a.second.recorded_at < b.second.recorded_at;
    });
    records_.erase(oldest);
  }
}

bool IdempotencyKeys::Compact(std::string& error) {
  std::string contents;
  // Writes only the records still in the table; F lines and replaced K lines are gone from the new
  // file.
  for (const auto& [key, record] : records_) contents += RecordLine(key, record);
  if (!WriteFileAtomically(file_, contents, 0600, error)) return false;
  lines_in_file_ = records_.size();
  return true;
}

bool IdempotencyKeys::Append(const std::string& line, std::string& error) {
  if (file_.empty()) return true;
  // The threshold for a running store is 1000 extra lines, looser than the 64 that Load uses.
  if (lines_in_file_ > 2 * records_.size() + 1000) {
    std::string compact_error;
    Compact(compact_error);  // an append below still keeps the key if this fails
  }
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "Cannot open " + file_.string() + ": " + std::strerror(errno);
    return false;
  }
  // fsync is part of success, so a true return means the line reached the disk.
  bool written = WriteAll(fd, line) && ::fsync(fd) == 0;
  // errno is saved before close, which may change it.
  int saved_errno = errno;
  ::close(fd);
  if (!written) {
    error = "Cannot write " + file_.string() + ": " + std::strerror(saved_errno);
    return false;
  }
  ++lines_in_file_;
  return true;
}

size_t IdempotencyKeys::Size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

void IdempotencyKeys::SetClockForTesting(std::function<int64_t()> now) {
  std::lock_guard lock(mutex_);
  now_ = std::move(now);
}

IdempotencyKeys::Hold::Hold(IdempotencyKeys& keys, std::string key) : keys_(keys), key_(std::move(key)) {
  std::unique_lock lock(keys_.mutex_);
  // Waits while any other Hold owns this key; holders of other keys never block each other.
  keys_.released_.wait(lock, [&] { return !keys_.held_.contains(key_); });
  keys_.held_.insert(key_);
}

IdempotencyKeys::Hold::~Hold() {
  {
    std::lock_guard lock(keys_.mutex_);
    keys_.held_.erase(key_);
  }
  // Notified outside the lock; every waiter wakes and rechecks, and only one waiting for this key
  // can go on.
  keys_.released_.notify_all();
}

std::optional<IdempotencyRecord> IdempotencyKeys::Hold::Find() const {
  std::lock_guard lock(keys_.mutex_);
  auto found = keys_.records_.find(key_);
  // An expired record still in the map counts as absent.
  if (found == keys_.records_.end() || !keys_.Live(found->second, keys_.now_())) return std::nullopt;
  return found->second;
}

bool IdempotencyKeys::Hold::Record(const std::string& job_id, const std::string& body_digest, std::string& error) {
  std::lock_guard lock(keys_.mutex_);
  int64_t now = keys_.now_();
  keys_.DropExpired(now);
  IdempotencyRecord record{job_id, body_digest, now};
  // The line is appended before the map changes, so a failed write leaves no record in memory
  // either.
  if (!keys_.Append(RecordLine(key_, record), error)) return false;
  keys_.records_[key_] = record;
  return true;
}

void IdempotencyKeys::Hold::Forget() {
  std::lock_guard lock(keys_.mutex_);
  std::string error;
  // A failed F line is ignored; the key is forgotten in memory anyway, and after a restart its K
  // line would still bring it back.
  keys_.Append(ForgetLine(key_, keys_.now_()), error);
  keys_.records_.erase(key_);
}

}  // namespace tarvo
