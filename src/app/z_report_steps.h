// The steps that follow every printed Z report: the Z-report mail and the
// z_operation marker. Whoever sends a Z runs them right after it, through
// Steps(): the core's command threads, and the scan loop through its host
// (receipt files, print requests, the article loader's first preparation).
// A mail that could not be built (the report could not be read back, a full
// disk) is said in red in the journal and built again from the fiscal memory
// on later ticks of the monthly-export timer, a few times at most.
//
// Thread contract: construction, Steps and RetryPending run on the main
// thread. The steps themselves run on whichever thread executed the Z,
// inside the device lock; they share only the pending list (under its own
// mutex) with the main thread and reach the journal by posting to the main
// loop. A post still queued when this object is gone does nothing.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "receipt/scan_host.h"

namespace tarvo {

class MainLoop;
class Tserial;

class ZReportSteps {
 public:
  using JournalLine = std::function<void(const std::string& title, const std::string& text, StatusKind kind)>;
  static constexpr const char* kTitle = "Raport Z pe email";
  // Building attempts for one Z mail, the first (inside the Z) included.
  static constexpr int kMaxAttempts = 4;

  ZReportSteps(MainLoop& loop, std::filesystem::path home, JournalLine journal);
  ~ZReportSteps();
  ZReportSteps(const ZReportSteps&) = delete;
  ZReportSteps& operator=(const ZReportSteps&) = delete;

  // Runs the steps for the Z of this number, just printed over port, on the
  // calling thread. A copy may outlive this object; its journal lines are
  // then dropped.
  using Runner = std::function<void(Tserial& port, const std::string& z_number)>;
  Runner Steps() const;

  // Builds the pending Z mails again on a device worker, unless one is
  // already at it.
  void RetryPending();
  bool HasPending() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::map<std::string, int> attempts;  // Z number -> attempts made so far
    bool retrying = false;
    JournalLine journal;  // cleared when the owner goes
  };

  static void OnZReport(const std::shared_ptr<Shared>& shared, MainLoop& loop, const std::filesystem::path& home,
                        Tserial& port, const std::string& number);
  static void Say(const std::shared_ptr<Shared>& shared, MainLoop& loop, std::string text, StatusKind kind);

  MainLoop& loop_;
  std::filesystem::path home_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tarvo
