/*
 * Keeps the process-wide cache of the device's four VAT groups and checks VAT indexes against it.
 * ReadVatRates sends command "97," and stores TaxA to TaxD in that order, so cached entry i is
 * group i+1. VatIndexForPercent and CheckVatIndex read a copy of the rates taken under the mutex,
 * while the requested and valid flags are atomics read without it.
 */
#include "receipt/vat_rates.h"

#include <atomic>
#include <mutex>

#include "common/amount.h"
#include "common/text.h"
#include "device/catalogue.h"
#include "device/command_execution.h"

namespace tarvo {

VatRateCache& TheVatRates() {
  static VatRateCache cache;
  return cache;
}

bool VatRateCache::Requested() const { return requested_.load(); }
bool VatRateCache::Valid() const { return valid_.load(); }

std::vector<std::string> VatRateCache::Rates() const {
  std::lock_guard lock(mutex_);
  return rates_;
}

void VatRateCache::Invalidate() { valid_ = false; }

void VatRateCache::SetForTest(std::vector<std::string> new_rates) {
  std::lock_guard lock(mutex_);
  rates_ = std::move(new_rates);
  requested_ = true;
  valid_ = true;
}

void VatRateCache::ResetForTest() {
  std::lock_guard lock(mutex_);
  rates_.clear();
  requested_ = false;
  valid_ = false;
}

// Rates are cleared before the exchange, so a failed read leaves none cached and valid false, and
// later checks of groups 1 to 4 then fail.
bool VatRateCache::ReadVatRates(Tserial* port, std::string& error) {
  requested_ = true;
  {
    std::lock_guard lock(mutex_);
    rates_.clear();
  }
  std::optional<ComandaDatecs> command;
  if (!ProcessLine(port, "97,", command, nullptr, error)) {
    valid_ = false;
    return false;
  }
  std::lock_guard lock(mutex_);
  for (const char* group : {"TaxA", "TaxB", "TaxC", "TaxD"}) rates_.push_back(command->OutputValue(group));
  valid_ = true;
  return true;
}

bool ReadVatRates(Tserial* port, std::string& error) { return TheVatRates().ReadVatRates(port, error); }

int VatIndexForPercent(const std::string& text) {
  // "9,00 %" becomes "9.00"; the percent and each cached rate are compared as parsed amounts, not
  // as text, and a zero percent that no group holds maps to index 5.
  std::string cleaned = Trim(ReplaceAll(ReplaceAll(text, "%", ""), ",", "."));
  Amount percent;
  if (!Amount::Parse(cleaned, percent)) return -1;
  std::vector<std::string> cached = TheVatRates().Rates();
  for (size_t i = 0; i < cached.size(); ++i) {
    Amount rate;
    if (Amount::Parse(Trim(cached[i]), rate) && rate == percent) return static_cast<int>(i) + 1;
  }
  return percent.IsZero() ? 5 : -1;
}

bool CheckVatIndex(const std::string& index_text, std::string& error) {
  if (index_text == "5") return true;
  int index = 0;
  if (!ParseInt32(Trim(index_text), index) || index < 1) {
    error = "Index Cota cu idex 0 nu exista";
    return false;
  }
  if (index >= 7) {
    error = "Index Cota TVA prea mare, maxim 7";
    return false;
  }
  // Indexes 5 and 6 need no cached rate; indexes 1 to 4 must lie within the rates read and must
  // not be marked inactive.
  if (index >= 5) return true;
  std::vector<std::string> cached = TheVatRates().Rates();
  if (static_cast<size_t>(index) > cached.size()) {
    // The rates were never read from this device: no group can be trusted.
    error = "Cota TVA " + index_text + " nu este citita din casa";
    return false;
  }
  if (Trim(cached[index - 1]) == kInactiveVatRate) {
    error = "Cota TVA " + index_text + " este inactiva";
    return false;
  }
  return true;
}

}  // namespace tarvo
