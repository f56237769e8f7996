// The steps that follow every printed Z report, installed as the Z-report
// hook of ProcessLine: the Z-report mail and the z_operation marker. A mail
// that could not be built (the report could not be read back, a full disk)
// is said in red in the journal and built again from the fiscal memory on
// later ticks of the monthly-export timer, a few times at most.
//
// Thread contract: construction, Install, Uninstall and RetryPending run on
// the main thread. The hook itself runs on whichever thread executed the Z,
// inside the device lock; it shares only the pending list (under its own
// mutex) with the main thread and reaches the journal by posting to the main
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

  void Install();
  void Uninstall();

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
                        Tserial* port, const std::string& number);
  static void Say(const std::shared_ptr<Shared>& shared, MainLoop& loop, std::string text, StatusKind kind);

  MainLoop& loop_;
  std::filesystem::path home_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tarvo
