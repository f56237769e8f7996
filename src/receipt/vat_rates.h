// The process-wide cache of the device's VAT rates (groups A to D as the
// device answers them), and the VAT index rules of sale lines.
//
// Thread contract: the rates are read and refreshed by the thread that owns
// the device connection while it holds the device lock; Invalidate may be
// called from any thread (the flags are atomic). The rate list itself is
// guarded by a mutex so a reader on another thread never sees it half-built.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace tarvo {

class Tserial;

// The rate text that marks an inactive VAT group.
constexpr const char* kInactiveVatRate = "100.02";

class VatRateCache {
 public:
  bool Requested() const;
  bool Valid() const;
  std::vector<std::string> Rates() const;
  void Invalidate();
  // Tests and the fuzz target fill the cache without a device.
  void SetForTest(std::vector<std::string> rates);
  // Back to the state of a new process: never requested, nothing cached.
  void ResetForTest();

  // Refreshes the rates with "97," on the given open port.
  bool ReadVatRates(Tserial* port, std::string& error);

 private:
  friend VatRateCache& TheVatRates();
  VatRateCache() = default;

  mutable std::mutex mutex_;
  std::vector<std::string> rates_;
  std::atomic<bool> requested_{false};
  std::atomic<bool> valid_{false};
};

VatRateCache& TheVatRates();

bool ReadVatRates(Tserial* port, std::string& error);
// 1..4 for the first cached rate equal to the percentage, 5 for 0 % without an
// equal rate, -1 otherwise.
int VatIndexForPercent(const std::string& text);
bool CheckVatIndex(const std::string& index_text, std::string& error);

}  // namespace tarvo
