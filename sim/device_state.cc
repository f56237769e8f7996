/*
 * Gives DeviceState its sample defaults and its JSON form. The nlohmann macros derive JSON
 * conversions for the record types; with WITH_DEFAULT, a missing key keeps the value from a
 * default-constructed object. Maps keyed by int become JSON objects whose keys are the numbers as
 * strings, since JSON keys must be strings, and stoi turns them back into ints on reading.
 * FreshDeviceState builds the sample device and gives it a new signing identity. from_json takes
 * missing scalars from the same sample, leaves maps absent from the JSON empty, and makes a new
 * identity when either PEM text is missing.
 */
#include "device_state.h"

#include "device_identity.h"

namespace devsim {

NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Article, name, barcode, department, unit_price,
                                                sold_quantity, sold_amount, changed_at)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Department, name, group, price, max_digits, unit,
                                                day_quantity, day_amount, period_quantity,
                                                period_amount)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(Operator, password, name, receipts, amount)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(ZRecord, number, time, totals, vat_rates,
                                                fiscal_receipts, cash_in, cash_out, payments)
NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE_WITH_DEFAULT(DayTotals, groups, payments, cash_in, cash_out,
                                                fiscal_receipts, cancelled_receipts, opened_at)

namespace {

template <typename Value>
nlohmann::json KeyedByNumber(const std::map<int, Value>& map) {
  // Starting from an object makes an empty map serialise as {} rather than null.
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, value] : map) out[std::to_string(key)] = value;
  return out;
}

template <typename Value>
void ReadKeyedByNumber(const nlohmann::json& j, const char* name, std::map<int, Value>& map) {
  // Clearing first means a missing key yields an empty map, not whatever the target held before.
  map.clear();
  if (!j.contains(name)) return;
  // A key that does not start with a number makes stoi throw std::invalid_argument out of
  // from_json.
  for (const auto& [key, value] : j.at(name).items()) map[std::stoi(key)] = value.template get<Value>();
}

}  // namespace

namespace {

// The sample has no identity, so from_json can read defaults from it without generating a key pair
// it would throw away.
DeviceState DeviceWithoutIdentity() {
  DeviceState s;
  s.serial_number = "DY448120";
  s.fiscal_code = "RO18547290";
  s.firmware = "DYSIM-1.04 12Mar2025";
  s.text_lines = {{40, "SC EXEMPLU COMERT SRL"},
                  {41, "STR. LIBERTATII NR. 12"},
                  {42, "BUCURESTI SECTOR 1"},
                  {43, "CIF: RO18547290"},
                  {44, "MAGAZIN CENTRAL"}};
  // Operators 1 to 8 each get a password equal to their own number.
  for (int n = 1; n <= 8; ++n) {
    s.operators[n] = Operator{std::to_string(n), "OPERATOR " + std::to_string(n), 0, 0};
  }
  s.service_password = "0000";
  // Rates are in hundredths of a percent, so 1900 is 19.00%.
  s.vat_rates = {1900, 900, 500, 10002};
  s.system_parameters = {{14, "000"}, {17, "04"}};
  return s;
}

void GiveIdentity(DeviceState& s) {
  // Throws std::runtime_error if OpenSSL cannot make the key or certificate.
  DeviceIdentity identity = MakeDeviceIdentity(s.serial_number, s.fiscal_code);
  s.export_key = identity.key_pem;
  s.export_certificate = identity.certificate_pem;
}

}  // namespace

DeviceState FreshDeviceState() {
  DeviceState s = DeviceWithoutIdentity();
  GiveIdentity(s);
  return s;
}

void to_json(nlohmann::json& j, const DeviceState& s) {
  j = nlohmann::json{{"serial_number", s.serial_number},
                     {"fiscal_code", s.fiscal_code},
                     {"firmware", s.firmware},
                     {"text_lines", KeyedByNumber(s.text_lines)},
                     {"operators", KeyedByNumber(s.operators)},
                     {"service_password", s.service_password},
                     {"vat_rates", s.vat_rates},
                     {"articles", KeyedByNumber(s.articles)},
                     {"departments", KeyedByNumber(s.departments)},
                     {"units", KeyedByNumber(s.units)},
                     {"last_slip", s.last_slip},
                     {"last_fiscal_receipt", s.last_fiscal_receipt},
                     {"cash", s.cash},
                     {"day", s.day},
                     {"fiscal_memory", s.fiscal_memory},
                     {"fiscal_memory_capacity", s.fiscal_memory_capacity},
                     {"system_parameters", KeyedByNumber(s.system_parameters)},
                     {"cliche_options", s.cliche_options},
                     {"logo_rows", KeyedByNumber(s.logo_rows)},
                     {"clock_offset_seconds", s.clock_offset_seconds},
                     {"export_key", s.export_key},
                     {"export_certificate", s.export_certificate}};
}

void from_json(const nlohmann::json& j, DeviceState& s) {
  // Only the fields read with defaults use this sample; counters, totals and tables start at zero
  // or empty.
  const DeviceState defaults = DeviceWithoutIdentity();
  s.serial_number = j.value("serial_number", defaults.serial_number);
  s.fiscal_code = j.value("fiscal_code", defaults.fiscal_code);
  s.firmware = j.value("firmware", defaults.firmware);
  ReadKeyedByNumber(j, "text_lines", s.text_lines);
  ReadKeyedByNumber(j, "operators", s.operators);
  s.service_password = j.value("service_password", defaults.service_password);
  s.vat_rates = j.value("vat_rates", defaults.vat_rates);
  ReadKeyedByNumber(j, "articles", s.articles);
  ReadKeyedByNumber(j, "departments", s.departments);
  ReadKeyedByNumber(j, "units", s.units);
  s.last_slip = j.value("last_slip", 0);
  s.last_fiscal_receipt = j.value("last_fiscal_receipt", 0);
  // If the key is present with the wrong type, such as a string for cash, value() throws, and the
  // whole read fails.
  s.cash = j.value("cash", std::int64_t{0});
  s.day = j.value("day", DayTotals{});
  s.fiscal_memory = j.value("fiscal_memory", std::vector<ZRecord>{});
  s.fiscal_memory_capacity = j.value("fiscal_memory_capacity", defaults.fiscal_memory_capacity);
  ReadKeyedByNumber(j, "system_parameters", s.system_parameters);
  s.cliche_options = j.value("cliche_options", std::map<std::string, std::string>{});
  ReadKeyedByNumber(j, "logo_rows", s.logo_rows);
  s.clock_offset_seconds = j.value("clock_offset_seconds", std::int64_t{0});
  s.export_key = j.value("export_key", std::string());
  s.export_certificate = j.value("export_certificate", std::string());
  // Both PEM texts are regenerated even if only one is missing, so the key and certificate always
  // belong together.
  if (s.export_key.empty() || s.export_certificate.empty()) GiveIdentity(s);
}

}  // namespace devsim
