// Everything a fiscal device keeps across a power cycle: identity, tables, VAT rates,
// counters, the day's running totals, the cash drawer and the fiscal memory.
// Plain data with no locking of its own: whoever owns the FiscalDevice owns this.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devsim {

// Tax groups as the device totals them: index 0 is the group without VAT letter
// (exempt, printed as a blank group), 1..4 are A..D.
constexpr int kGroupCount = 5;
using GroupTotals = std::array<std::int64_t, kGroupCount>;
// Payment modes 1..9 stored at index mode - 1.
constexpr int kPaymentModes = 9;
using PaymentTotals = std::array<std::int64_t, kPaymentModes>;

struct Article {
  std::string name;
  std::string barcode;
  int department = 0;
  std::int64_t unit_price = 0;   // bani
  std::int64_t sold_quantity = 0;  // thousandths, since the last article Z report
  std::int64_t sold_amount = 0;    // bani, since the last article Z report
  std::string changed_at;          // device time of the last programming
};

struct Department {
  std::string name;
  std::string group;  // "A".."D", or "" for the group without VAT letter
  std::int64_t price = 0;
  int max_digits = 9;  // digits a sale price in bani may have
  int unit = 1;
  std::int64_t day_quantity = 0;
  std::int64_t day_amount = 0;
  std::int64_t period_quantity = 0;
  std::int64_t period_amount = 0;
};

struct Operator {
  std::string password;
  std::string name;
  int receipts = 0;
  std::int64_t amount = 0;
};

struct ZRecord {
  int number = 0;
  std::string time;  // "yyyy-mm-ddTHH:MM:SS", device clock
  GroupTotals totals{};
  std::array<std::int64_t, 4> vat_rates{};  // hundredths of a percent, A..D
  int fiscal_receipts = 0;
  std::int64_t cash_in = 0;
  std::int64_t cash_out = 0;
  PaymentTotals payments{};
};

struct DayTotals {
  GroupTotals groups{};
  PaymentTotals payments{};
  std::int64_t cash_in = 0;
  std::int64_t cash_out = 0;
  int fiscal_receipts = 0;
  int cancelled_receipts = 0;
  std::int64_t opened_at = 0;  // device epoch seconds of the first document, 0 when none
};

struct DeviceState {
  std::string serial_number;
  std::string fiscal_code;
  std::string firmware;
  std::map<int, std::string> text_lines;  // programmable texts, header at 40..44
  std::map<int, Operator> operators;
  std::string service_password;
  std::array<std::int64_t, 4> vat_rates{};
  std::map<int, Article> articles;
  std::map<int, Department> departments;  // only programmed ones
  std::map<int, std::string> units;        // only programmed ones
  int last_slip = 0;            // every document, never reset
  int last_fiscal_receipt = 0;  // fiscal receipts of the current day
  std::int64_t cash = 0;        // bani in the drawer
  DayTotals day;
  std::vector<ZRecord> fiscal_memory;
  int fiscal_memory_capacity = 1825;
  std::map<int, std::string> system_parameters;
  std::map<std::string, std::string> cliche_options;
  std::map<int, std::string> logo_rows;  // row -> 96 hex digits
  std::int64_t clock_offset_seconds = 0;
  // The signing identity of the export documents (PEM), made with the state.
  std::string export_key;
  std::string export_certificate;
};

// A new fiscalised device: operator 1 with password "1", a serial number, header lines
// with a valid Romanian fiscal code, the VAT rates 19.00 / 9.00 / 5.00 / 100.02 and a
// signing key and certificate of its own. A state read from a file without them gets
// them when it is read.
DeviceState FreshDeviceState();

void to_json(nlohmann::json& j, const DeviceState& s);
void from_json(const nlohmann::json& j, DeviceState& s);

}  // namespace devsim
