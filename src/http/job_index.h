// JobIndex: the print service's jobs by name, so that the latest jobs and the
// last completed job cost the same with a year of history in BonOK and
// BonANSWER as with empty folders. It follows the scan folder and its four
// sub-folders through inotify, so it sees every move of the scan loop, every
// job the service queues and every file an operator adds or archives by
// hand. The folders are read once, in the background, when the index starts
// (and again when a folder is replaced or the kernel dropped events); until
// then, and for a scan folder other than the one it follows, the answers are
// read from the folders as before. Each answer first takes every event the
// kernel has queued, so it is as current as a fresh read of the folders.
//
// The answers are exactly those of LatestJobs and FindLastReceipt in
// print_jobs.h. Two spellings of one name differing only in case leave the
// order of a folder listing to decide which one is named: while any such pair
// exists, the answers are read from the folders too.
//
// Thread contract: Start and Stop on the owner's thread (the service's start
// and stop); the answers and Ready from any thread at once. One worker thread
// reads the folders and the events; the index itself is under a mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http/print_jobs.h"

namespace tarvo {

class JobIndex {
 public:
  JobIndex();
  ~JobIndex();
  JobIndex(const JobIndex&) = delete;
  JobIndex& operator=(const JobIndex&) = delete;

  // Told on the worker after every pass over the folders (the service
  // writes it to standard error); set before Start.
  using BuiltHandler = std::function<void(const std::filesystem::path& scan, size_t names, std::chrono::milliseconds took)>;
  void SetBuiltHandler(BuiltHandler handler) { on_built_ = std::move(handler); }
  // Follows this scan folder (empty: the ScanFolder setting once it is
  // known, or the first folder asked about).
  void Start(const std::filesystem::path& scan);
  void Stop();

  std::vector<std::string> LatestJobs(const std::filesystem::path& scan, int limit);
  std::optional<LastReceipt> FindLastReceipt(const std::filesystem::path& scan);

  // True once the index answers for this folder (tests and benchmarks).
  bool Ready(const std::filesystem::path& scan);
  bool WaitReady(const std::filesystem::path& scan, std::chrono::milliseconds limit);
  // How long the last pass over the folders took.
  std::chrono::milliseconds LastBuildTime();

 private:
  using Names = std::map<std::string, uint8_t, bool (*)(const std::string&, const std::string&)>;

  void Run();
  void Build(const std::filesystem::path& scan);
  bool Answers(const std::filesystem::path& scan);
  void RequestBuild(const std::filesystem::path& scan);
  void Drain();
  void Apply(int folder, const std::string& name, bool present, Names& names, bool& mixed_case);
  std::optional<std::pair<std::string, bool>> LastCompleted() const;
  void CloseWatch();
  void Wake();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread worker_;
  int wake_fd_ = -1;
  bool stop_ = false;
  bool build_wanted_ = false;
  bool building_ = false;
  std::filesystem::path wanted_;  // the folder being read or to read next

  // Under mutex_: the followed folder and its index.
  std::filesystem::path scan_;
  int inotify_fd_ = -1;
  int watches_[5] = {-1, -1, -1, -1, -1};
  bool ready_ = false;
  bool mixed_case_ = false;
  Names names_;
  std::chrono::milliseconds build_time_{0};
  BuiltHandler on_built_;
};

}  // namespace tarvo
