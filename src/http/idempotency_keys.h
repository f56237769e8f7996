// The print service's memory of Idempotency-Key headers: which key queued
// which job, with a digest of the request body, so that a point of sale that
// never saw an answer can post the same request again without a second
// receipt. Records are appended to a file and fsynced before the job file
// they announce is published, so a crash right after queuing cannot forget
// a key. Keys are kept for kKeepFor and at most kCapacity of them; older
// ones are forgotten when the file is loaded or compacted.
//
// Thread contract: every method may run on several connection threads at
// once; one mutex guards the table and the file. A request Holds its key
// for the whole check-and-queue, so two requests with the same key are
// served one after the other (the second sees the first one's record).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo {

struct IdempotencyRecord {
  std::string job_id;
  std::string body_digest;  // SHA-256 of the request body, hexadecimal
  int64_t recorded_at = 0;  // seconds since the epoch
};

class IdempotencyKeys {
 public:
  static constexpr std::chrono::hours kKeepFor{24};
  static constexpr size_t kCapacity = 100000;
  static constexpr size_t kMaxKeyLength = 255;

  // An empty path keeps the keys in memory only (tests of other parts).
  explicit IdempotencyKeys(std::filesystem::path file = {});

  // Reads the file; lines that cannot be read are skipped. False with the
  // reason only when an existing file cannot be opened.
  bool Load(std::string& error);

  // 1 to 255 characters from space to tilde; otherwise false with the reason.
  static bool CheckKey(const std::string& key, std::string& error);

  // While a Hold lives, no other request holds the same key.
  class Hold {
   public:
    Hold(IdempotencyKeys& keys, std::string key);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    // The key's live record, if any.
    std::optional<IdempotencyRecord> Find() const;
    // Appends the record durably; false with the reason when it cannot be kept.
    bool Record(const std::string& job_id, const std::string& body_digest, std::string& error);
    // Forgets the key again (its job could not be queued after all).
    void Forget();

   private:
    IdempotencyKeys& keys_;
    std::string key_;
  };

  size_t Size() const;
  // Seconds since the epoch; tests move it.
  void SetClockForTesting(std::function<int64_t()> now);

 private:
  bool Append(const std::string& line, std::string& error);
  void DropExpired(int64_t now);
  bool Compact(std::string& error);
  bool Live(const IdempotencyRecord& record, int64_t now) const;

  const std::filesystem::path file_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::set<std::string> held_;
  std::map<std::string, IdempotencyRecord> records_;
  size_t lines_in_file_ = 0;
  std::function<int64_t()> now_;
};

}  // namespace tarvo
