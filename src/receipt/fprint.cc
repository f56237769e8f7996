/*
 * Translates FPrint receipt lines into device command texts; an FPrint line is a 16-character
 * header whose first character picks the kind, followed by ";"-separated fields. ConvertFPrintLine
 * trims the line, checks the header length, and returns an empty command for H, F and C lines.
 * Every other kind goes to its own converter. Sale lines also look up or create an article through
 * the port and return the line amount in first_amount. Several converters read the divide-by-100
 * setting on each call, so a change to it applies from the next line converted.
 */
#include "receipt/fprint.h"

#include "common/codepage.h"
#include "common/text.h"
#include "config/setting_keys.h"
#include "config/setting_readers.h"
#include "config/settings.h"
#include "receipt/article_store.h"
#include "receipt/vat_rates.h"

namespace tarvo {

namespace {

constexpr size_t kHeaderCharacters = 16;
// Values at or beyond this offset stand for an absolute subtotal discount.
const Amount kAbsoluteSubtotalOffset = Amount::FromWhole(1000000);

std::string DefaultUnit() {
  Setting* setting = Settings::Find(setting_key::kDefaultUnit);
  return setting == nullptr ? "buc" : setting->GetValue();
}

bool DivideBy100() { return ReadFlag(setting_key::kDivideValuesBy100); }

// Trims before parsing. With not_negative set, a negative value counts as a parse failure.
bool ParseAmount(const std::string& text, Amount& value, bool not_negative = false) {
  return Amount::Parse(Trim(text), value) && !(not_negative && value.IsNegative());
}

// A value given in hundredths, rounded to two decimals.
Amount Hundredths(Amount value) { return Divide(value, Amount::FromWhole(100)); }

// The error lists every field that was found, one per line, so the log shows what actually
// arrived.
std::string FieldCountError(const std::string& prefix, size_t minimum, const std::vector<std::string>& fields) {
  std::string error = prefix + " Asteptare min " + std::to_string(minimum) + " parametrii dar " +
                      std::to_string(fields.size()) + " gasiti \n(";
  for (const auto& field : fields) error += field + "\r\n";
  return error + ")";
}

// Reverses the "@$" escape that stands for ";" inside a field.
std::string Unescape(const std::string& text) { return ReplaceAll(text, "@$", ";"); }

// The discount part: the fields after the first marker, or none.
bool ReadDiscountPart(const std::vector<std::string>& fields, Discount& discount, std::string& error) {
  // Only the first marker counts. The fields after it are the discount type and value, which
  // GetDiscountTypeAndValueFromFprintLine checks.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] != kDiscountMarker) continue;
    std::vector<std::string> after(fields.begin() + static_cast<long>(i) + 1, fields.end());
    return GetDiscountTypeAndValueFromFprintLine(after, discount, error);
  }
  // No marker means no discount: a default Discount, and success.
  discount = Discount{};
  return true;
}

// ---- S: sale ----

struct SaleLine {
  std::string name, unit, vat_index;
  Amount price, quantity;
  Discount discount;
};

bool ReadVatIndex(const std::string& field, std::string& vat_index, std::string& error) {
  // Index "7" is read as "5". When no VAT rates were requested, every line uses index 5 whatever
  // its field says.
  std::string text = Trim(field) == "7" ? "5" : Trim(field);
  if (!TheVatRates().Requested()) {
    text = "5";
  } else if (Contains(text, "%")) {
    int index = VatIndexForPercent(text);
    if (index == -1) {
      error = "SLine| CotaTVAProdus nu a fost gasita (" + field + ")";
      return false;
    }
    text = std::to_string(index);
  }
  int number = 0;
  // The index must be a non-negative integer before CheckVatIndex validates it further.
  if (!ParseInt32(text, number) || number < 0) {
    error = "SLine| CotaTVAProdus nu este valida (" + field + ")";
    return false;
  }
  vat_index = text;
  return CheckVatIndex(text, error);
}

// Steps up to the discount; false with an empty command text means "skip".
bool ReadSaleLine(const std::vector<std::string>& fields, SaleLine& sale, bool& skip, std::string& error) {
  skip = false;
  // The name is cut with Utf8Prefix to 72 before it is unescaped and trimmed.
  sale.name = Trim(Unescape(Utf8Prefix(fields[0], 72)));
  sale.unit = DefaultUnit();
  // Field 8 gives the unit unless it is blank or is the discount marker itself; in those cases the
  // default unit stays.
  if (fields[8] != kDiscountMarker && !Trim(fields[8]).empty()) sale.unit = fields[8];
  if (!ParseAmount(fields[1], sale.price)) {
    error = "SLine| PretProdus nu este valid (" + fields[1] + ")";
    return false;
  }
  if (DivideBy100()) sale.price = Hundredths(sale.price);
  // A zero price, checked after the optional division by 100, skips the line: success with an
  // empty command.
  if (sale.price.IsZero()) {
    skip = true;
    return true;
  }
  sale.price = RoundMoney(sale.price);
  if (!ParseAmount(fields[2], sale.quantity)) {
    error = "SLine| CantProdus nu este valid (" + fields[2] + ")";
    return false;
  }
  // Rounds the quantity from ten-thousandths to three decimals.
  sale.quantity = RoundRatio(sale.quantity.ten_thousandths, Amount::kScale, 3);
  Amount department;
  // The department is only checked to be a non-negative number; its value is not kept.
  if (!ParseAmount(fields[3], department, /*not_negative=*/true)) {
    error = "SLine| DepartamentProdus nu este valid (" + fields[3] + ")";
    return false;
  }
  if (!ReadVatIndex(fields[5], sale.vat_index, error)) return false;
  if (!ReadDiscountPart(fields, sale.discount, error)) return false;
  // A discount of "0.00" is dropped, so no discount part is written.
  if (sale.discount.value == "0.00") sale.discount = Discount{};
  return true;
}

struct DiscountEffect {
  std::string percent_field;  // X
  std::string amount_text;    // D
};

// Types 0 and 1 take value percent of the line value, positive for type 0 and negative for type 1,
// with an empty X field. Types 2 and 3 write X as "0" and the value as given, negated for type 3.
// For example, a type-1 discount of 10 on a line of 25.00 gives D "-2.50".
DiscountEffect ApplyDiscount(const Discount& discount, Amount line_value) {
  Amount value = Amount::ParseOrZero(discount.value);
  auto percent_of_line = [&] {
    return RoundRatio(static_cast<__int128>(line_value.ten_thousandths) * value.ten_thousandths,
                      static_cast<__int128>(Amount::kScale) * Amount::kScale * 100, 2);
  };
  switch (discount.type) {
    case 0: return {"", percent_of_line().TwoDecimals()};
    case 1: return {"", (-percent_of_line()).TwoDecimals()};
    case 2: return {"0", discount.value};
    case 3: return {"0", (-value).Plain()};
    default: return {"0", "0"};
  }
}

bool ConvertSaleLine(Tserial* port, const std::string& line, const std::vector<std::string>& fields,
                     FPrintConversion& result, std::string& error) {
  // Nine fields are required because ReadSaleLine reads fields up to index 8 without checking the
  // count.
  if (fields.size() < 9) {
    error = FieldCountError("SLine|", 9, fields);
    return false;
  }
  SaleLine sale;
  bool skip = false;
  if (!ReadSaleLine(fields, sale, skip, error)) return false;
  if (skip) {
    result = FPrintConversion{};
    return true;
  }
  Amount price = sale.price, quantity = sale.quantity;
  // A negative quantity with a positive price is turned around so that the price carries the sign:
  // quantity -2 at 3.00 becomes 2 at -3.00.
  if (quantity.IsNegative() && !price.IsNegative() && !price.IsZero()) {
    price = -price;
    quantity = -quantity;
  }
  // A line with both quantity and price negative is refused rather than read as a positive sale.
  if (quantity.IsNegative() && price.IsNegative()) {
    error = "Cantitatea si Pretul sunt negative";
    return false;
  }
  Amount line_value = RoundMoneyOfProduct(price, quantity);
  DiscountEffect effect = ApplyDiscount(sale.discount, line_value);
  Amount discount_amount = Amount::ParseOrZero(effect.amount_text);
  Amount second;
  // Extra info spreads a correction over the line. The share is (correction × discounted line
  // value + remainder × base) / base, to two decimals, and it is added to the discount. For
  // example, correction 1, base 10 and remainder 0 on a line of 25.00 give a share of 2.50.
  if (auto extra = ParseExtraInfo(line); extra && extra->base.ten_thousandths > 0) {
    Amount after_discount = line_value + discount_amount;
    Amount share = RoundRatio(static_cast<__int128>(extra->correction.ten_thousandths) * after_discount.ten_thousandths +
                                  static_cast<__int128>(extra->remainder.ten_thousandths) * extra->base.ten_thousandths,
                              static_cast<__int128>(extra->base.ten_thousandths) * Amount::kScale, 2);
    discount_amount = discount_amount + share;
    effect.amount_text = discount_amount.TwoDecimals();
    second = RoundMoney(share);
  }
  int plu = 0, vat_index = 5;
  ParseInt32(sale.vat_index, vat_index);
  Status article_failure;
  if (!FindOrCreateArticle(port, sale.name, vat_index, sale.unit, plu, article_failure)) {
    error = article_failure.message();
    // Only failure codes other than kInvalid are passed up as device_failure; kInvalid leaves it
    // unset.
    if (article_failure.code() != StatusCode::kInvalid) result.device_failure = article_failure.code();
    return false;
  }
  if (quantity.IsZero()) {
    error = "ConvertFPrintSaleLine| Cantitate produs invalida (" + quantity.ThreeDecimals() + ")";
    return false;
  }
  // The command has the form 58,+PLU*quantity,X@price$D. For example, "58,+12*2.000,@2.50$-0.50"
  // is PLU 12, two units at 2.50, with the empty X that percent discounts give.
  result.command_text = "58,+" + std::to_string(plu) + "*" + quantity.ThreeDecimals() + "," + effect.percent_field +
                        "@" + price.TwoDecimals() + "$" + effect.amount_text;
  // first_amount is the line value after the discount and any extra-info share.
  result.first_amount = RoundMoney(line_value + discount_amount);
  result.second_amount = second;
  return true;
}

// ---- L / T: subtotal and payment ----

bool ConvertSubtotalLine(const std::vector<std::string>& fields, FPrintConversion& result, std::string& error) {
  Discount discount;
  if (!ReadDiscountPart(fields, discount, error)) return false;
  std::string value = "0";
  // Types 0 and 1 send the percent, as given or negated. Types 2 and 3 add kAbsoluteSubtotalOffset
  // to mark an absolute amount, so an amount of 5.00 of type 3 becomes "-1000005".
  if (discount.type >= 0 && !discount.value.empty() && discount.value != "0.00") {
    Amount amount = Amount::ParseOrZero(discount.value);
    switch (discount.type) {
      case 0: value = discount.value; break;
      case 1: value = (-amount).Plain(); break;
      case 2: value = (amount + kAbsoluteSubtotalOffset).Plain(); break;
      default: value = (-(amount + kAbsoluteSubtotalOffset)).Plain(); break;
    }
  }
  result.command_text = "51,10," + value;
  // first_amount carries the encoded value, including the offset.
  result.first_amount = Amount::ParseOrZero(value);
  return true;
}

// Maps the method's first character to a paid-mode character. Anything not listed, including "0",
// "7" and an empty method, gives '3'.
char PaidModeForMethod(const std::string& method) {
  switch (method.empty() ? ' ' : method[0]) {
    case '1': return '1';
    case '2': return '7';
    case '3': return '4';
    case '4': return '5';
    case '5': return '6';
    case '6': return '8';
    case '8': return '9';
    default: return '3';
  }
}

bool ConvertTotalLine(const std::vector<std::string>& fields, FPrintConversion& result, std::string& error) {
  std::string method = fields.empty() ? "0" : Trim(fields[0]);
  std::string amount = fields.size() < 2 ? "0" : Trim(fields[1]);
  // Method 4 with a present but blank amount field is read as a subtotal instead of a payment.
  if (method == "4" && amount.empty()) return ConvertSubtotalLine(fields, result, error);
  if (!Amount::IsValid(method, /*not_negative=*/true)) {
    error = "ConvertFPrintTotalLine| IdMetoda nu este valid (" + method + ")";
    return false;
  }
  if (amount.empty()) amount = "0";
  Amount value;
  if (!ParseAmount(amount, value, /*not_negative=*/true)) {
    error = "ConvertFPrintTotalLine| Valoare Plata  nu este valid (" + amount + ")";
    return false;
  }
  if (DivideBy100()) {
    value = Hundredths(value);
    amount = value.TwoDecimals();
  }
  char mode = PaidModeForMethod(method);
  // Only the literal amount "0" in mode '3' sends the bare "53,". Otherwise a tab, the mode, a
  // backspace and the amount follow: method 2 with 15.50 gives "53,\t7\b15.50".
  result.command_text = amount == "0" && mode == '3' ? "53," : std::string("53,\t") + mode + "\b" + amount;
  result.first_amount = value;
  return true;
}

// ---- I, P, K, X, Z ----

bool ConvertCashInOutLine(const std::vector<std::string>& fields, FPrintConversion& result, std::string& error) {
  if (fields.size() < 2) {
    error = FieldCountError("ConvertFPrintCashInOutLine|", 2, fields);
    return false;
  }
  // The type must be a non-negative number, but only "1" changes anything: it negates the amount
  // as a withdrawal. For example, type 1 with 12.50 gives "70,-12.5".
  std::string type = Trim(fields[0]);
  if (!Amount::IsValid(type, /*not_negative=*/true)) {
    error = "ConvertFPrintCashInOutLine| TipOperatiune nu este valid (" + type + ")";
    return false;
  }
  std::string amount = Trim(fields[1]);
  Amount value;
  if (!Amount::Parse(amount, value)) {
    // Without a number the direction cannot be applied: a withdrawal must
    // never reach the device as a deposit.
    error = "ConvertFPrintCashInOutLine| Valoare nu este valida (" + amount + ")";
    return false;
  }
  if (DivideBy100()) {
    value = Hundredths(value);
    amount = value.TwoDecimals();
  }
  if (type == "1") amount = (-value).Plain();
  result.command_text = "70," + amount;
  return true;
}

bool ConvertTextLine(const std::vector<std::string>& fields, FPrintConversion& result, std::string& error) {
  if (fields.empty()) {
    error = FieldCountError("ConvertFPrintLineText|", 1, fields);
    return false;
  }
  // Field 0 is always used. Field 1 is appended only when there are more than two fields, and
  // field 2 only when there are more than three. The joined text is then cut to 42 with
  // Utf8Prefix.
  std::string text = Unescape(TrimFPrint(fields[0]));
  if (fields.size() > 2) text += Unescape(TrimFPrint(fields[1]));
  if (fields.size() > 3) text += Unescape(TrimFPrint(fields[2]));
  result.command_text = "54," + Utf8Prefix(text, 42) + "[\\t]";
  return true;
}

bool ConvertClientCodeLine(const std::vector<std::string>& fields, FPrintConversion& result, std::string& error) {
  if (fields.empty()) {
    error = FieldCountError("ConvertFPrintInvoiceOpen|", 1, fields);
    return false;
  }
  // The client code is trimmed with TrimFPrint and otherwise sent as written.
  result.command_text = "57," + TrimFPrint(fields[0]);
  return true;
}

bool ConvertReportLine(const std::vector<std::string>& fields, FPrintConversion& result, std::string& error) {
  if (fields.empty()) {
    error = FieldCountError("ConvertFPrintReportLine|", 1, fields);
    return false;
  }
  std::string code = TrimFPrint(fields[0]);
  // Only the first character counts. A code starting with "0" gives "69,3", the same as an X line,
  // and one starting with "1" gives "69,1N".
  if (StartsWith(code, "0")) {
    result.command_text = "69,3";
  } else if (StartsWith(code, "1")) {
    result.command_text = "69,1N";
  } else {
    error = "Raportul cu codul " + fields[0] + " nu este recunoscut";
    return false;
  }
  return true;
}

}  // namespace

// Strips every byte at or below 32 from both ends, so tabs, CR, LF and NUL go as well as spaces.
std::string TrimFPrint(const std::string& text) {
  size_t start = 0, end = text.size();
  while (start < end && static_cast<unsigned char>(text[start]) <= 32) ++start;
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(start, end - start);
}

// A line counts as FPrint only if its first non-blank character is one of the listed kinds and it
// has at least the 16 header characters; otherwise the result is nullopt.
std::optional<char> FPrintLineKind(const std::string& text) {
  std::string trimmed = TrimFPrint(text);
  if (trimmed.empty() || std::string("CFHIKLPSTXZ").find(trimmed[0]) == std::string::npos) return std::nullopt;
  if (Utf8Length(trimmed) < kHeaderCharacters) return std::nullopt;
  return trimmed[0];
}

std::vector<std::string> FPrintFields(const std::string& line) {
  std::string trimmed = TrimFPrint(line);
  // The 16 header characters are measured with Utf8Prefix. What follows them is split on ";", and
  // a line that is only a header has no fields.
  std::string rest = trimmed.substr(Utf8Prefix(trimmed, kHeaderCharacters).size());
  if (rest.empty()) return {};
  return Split(rest, ';');
}

bool ConvertFPrintLine(Tserial* port, const std::string& line, FPrintConversion& result, std::string& error) {
  std::string trimmed = TrimFPrint(line);
  if (Utf8Length(trimmed) < kHeaderCharacters) {
    error = "Comanda FPrint prea scurta (min 16): " + line;
    return false;
  }
  result.command_text.clear();
  char kind = trimmed[0];
  // H, F and C lines succeed with an empty command text and are not parsed further.
  if (kind == 'H' || kind == 'F' || kind == 'C') return true;
  std::vector<std::string> fields = FPrintFields(trimmed);
  switch (kind) {
    case 'S': return ConvertSaleLine(port, trimmed, fields, result, error);
    case 'L': return ConvertSubtotalLine(fields, result, error);
    case 'T': return ConvertTotalLine(fields, result, error);
    case 'P': return ConvertTextLine(fields, result, error);
    case 'K': return ConvertClientCodeLine(fields, result, error);
    case 'I': return ConvertCashInOutLine(fields, result, error);
    // X reads no fields and gives the same command as a Z line with code 0.
    case 'X': result.command_text = "69,3"; return true;
    case 'Z': return ConvertReportLine(fields, result, error);
    default:
      error = "Comanda FPrint necunoscuta: " + line;
      return false;
  }
}

bool GetDiscountTypeAndValueFromFprintLine(const std::vector<std::string>& fields, Discount& discount,
                                           std::string& error) {
  const std::string prefix = "GetDiscountTypeAndValueFromFprintLine|";
  if (fields.size() < 2) {
    error = FieldCountError(prefix, 2, fields);
    return false;
  }
  std::string type_text = Trim(fields[0]);
  std::string value = Trim(fields[1]);
  int type = 0;
  if (!ParseInt32(type_text, type) || type < 0) {
    error = prefix + " TipDiscount nu este valid (" + type_text + ")";
    return false;
  }
  Amount amount;
  if (!Amount::Parse(value, amount)) {
    error = prefix + " ValoareDiscount nu este valid (" + value + ")";
    return false;
  }
  // A negative value is stored as its absolute value with two decimals; the sign is dropped.
  if (amount.IsNegative()) value = amount.Abs().TwoDecimals();
  if (type > 3) {
    error = prefix + " TipDiscount nu este valid (" + type_text + ")";
    return false;
  }
  // When the setting is on, amount types 2 and 3 are divided by 100; percent types 0 and 1 never
  // are.
  if ((type == 2 || type == 3) && DivideBy100()) value = Hundredths(amount.Abs()).TwoDecimals();
  discount.type = type;
  discount.value = value;
  return true;
}

std::optional<ExtraInfo> ParseExtraInfo(const std::string& text) {
  size_t tag = text.find(kExtraInfoTag);
  if (tag == std::string::npos) return std::nullopt;
  // The text after the tag is split on "*" into correction, base, and an optional remainder that
  // defaults to 0. Fewer than two parts, or any part that does not parse, gives nullopt.
  std::vector<std::string> parts = Split(Trim(text.substr(tag + std::string(kExtraInfoTag).size())), '*');
  if (parts.size() < 2) return std::nullopt;
  ExtraInfo info;
  std::string c = parts.size() > 2 ? Trim(parts[2]) : "0";
  if (!Amount::Parse(Trim(parts[0]), info.correction) || !Amount::Parse(Trim(parts[1]), info.base) ||
      !Amount::Parse(c, info.remainder)) {
    return std::nullopt;
  }
  return info;
}

}  // namespace tarvo
