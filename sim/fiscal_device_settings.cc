// Identity, clock, programmable texts, VAT rates, system parameters and the logo raster.
#include <cctype>

#include "cp1250.h"
#include "decimal.h"
#include "fiscal_device.h"

namespace devsim {
namespace {

// Handles the identity and clock queries and the programming commands: text lines, VAT rates,
// system parameters, cliche options and logo rows. Each programming command checks its syntax
// first, then refuses while a document is open, then writes state_ and calls MarkChanged. Texts
// travel as CP1250 on the wire and are stored as UTF-8.
constexpr int kMaxTextLine = 99;
constexpr size_t kMaxTextBytes = 48;
constexpr int kLogoRows = 144;
constexpr size_t kLogoRowHexDigits = 96;
constexpr std::int64_t kExempt = 10000;
constexpr std::int64_t kInactive = 10002;

// At most four digits, so std::stoi cannot overflow. The range is inclusive.
std::optional<int> NumberIn(std::string_view text, int low, int high) {
  if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int value = std::stoi(std::string(text));
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::string Pad2(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

// Rates below 100 % are ordinary; 100.00, 100.01 and 100.02 mark exempt, non-taxable
// and inactive groups.
bool ValidVatRate(std::int64_t rate) { return rate >= 0 && rate <= kInactive && (rate < 10000 || rate >= kExempt); }

}  // namespace

Reply FiscalDevice::Diagnostic(std::string_view data) {
  // Only "", "0" and "1" are accepted, and all three give the same reply.
  if (data != "" && data != "0" && data != "1") return SyntaxError();
  Reply reply;
  reply.data = Utf8ToCp1250(state_.firmware) + ",3A7F,10000000,40," + state_.serial_number;
  return reply;
}

Reply FiscalDevice::DateTime(std::string_view) {
  if (FiscalReceiptOpen()) return NotAllowed();
  std::time_t now = Now();
  std::tm t{};
  localtime_r(&now, &t);
  Reply reply;
  // The format is dd-mm-yy HH:MM:SS in local time. tm_mon counts from 0 and tm_year from 1900,
  // hence the +1 and % 100.
  reply.data = Pad2(t.tm_mday) + "-" + Pad2(t.tm_mon + 1) + "-" + Pad2(t.tm_year % 100) + " " +
               Pad2(t.tm_hour) + ":" + Pad2(t.tm_min) + ":" + Pad2(t.tm_sec);
  return reply;
}

// "R<line>" reads a programmable text line, "P<line>,<text>" programs it.
Reply FiscalDevice::ProgrammingText(std::string_view data) {
  if (data.empty() || (data[0] != 'R' && data[0] != 'P')) return SyntaxError();
  size_t comma = data.find(',');
  auto line = NumberIn(data.substr(1, comma == std::string_view::npos ? std::string_view::npos : comma - 1), 1,
                       kMaxTextLine);
  if (!line) return SyntaxError();
  Reply reply;
  if (data[0] == 'R') {
    // A read command must not carry text.
    if (comma != std::string_view::npos) return SyntaxError();
    auto found = state_.text_lines.find(*line);
    // A line never programmed reads as empty, not as an error.
    reply.data = found == state_.text_lines.end() ? "" : Utf8ToCp1250(found->second);
    return reply;
  }
  if (comma == std::string_view::npos) return SyntaxError();
  std::string_view text = data.substr(comma + 1);
  if (text.size() > kMaxTextBytes || text.find_first_of("\r\n") != std::string_view::npos) {
    return SyntaxError();
  }
  if (document_) return NotAllowed();
  state_.text_lines[*line] = Cp1250ToUtf8(text);
  MarkChanged();
  // The echo is the text exactly as received, not the stored UTF-8 form.
  reply.data = std::string(text);
  return reply;
}

Reply FiscalDevice::ReadVatRates(std::string_view) {
  Reply reply;
  for (size_t i = 0; i < state_.vat_rates.size(); ++i) {
    reply.data += (i ? "," : "") + FormatScaled(state_.vat_rates[i], 2);
  }
  return reply;
}

Reply FiscalDevice::ConfigureVatRates(std::string_view data) {
  auto fields = SplitFields(data);
  std::array<std::int64_t, 4> rates{};
  // Expects exactly five fields: a password, then four rates for groups 1 onward. An empty
  // password field is accepted.
  bool syntax_ok = fields.size() == 5;
  for (size_t i = 0; syntax_ok && i < rates.size(); ++i) {
    auto rate = ParseScaled(fields[i + 1], 2);
    syntax_ok = rate && ValidVatRate(*rate);
    if (syntax_ok) rates[i] = *rate;
  }
  Reply reply;
  if (!syntax_ok) {
    reply = SyntaxError();
  } else if (!fields[0].empty() && fields[0] != state_.service_password) {
    reply = Refuse(kErrWrongPassword);
  } else if (document_ || state_.day.fiscal_receipts != 0) {
    // New rates apply from a fresh day: the day's sales must be in a Z report first.
    reply = NotAllowed();
  } else {
    state_.vat_rates = rates;
    MarkChanged();
    std::vector<std::string> lines{"PROGRAMARE COTE TVA"};
    for (int g = 1; g < kGroupCount; ++g) {
      lines.push_back(Columns("TVA " + GroupLetter(g), FormatScaled(rates[g - 1], 2) + "%"));
    }
    reply.printed_lines = static_cast<int>(lines.size());
    PrintDocument("report", NextSlip(), std::move(lines));
    // Both the "P" and "F" replies end with the rates now in force, so a refused change shows the
    // old rates.
    reply.data = "P," + ReadVatRates({}).data;
    return reply;
  }
  reply.data = "F," + ReadVatRates({}).data;
  return reply;
}

// "P<number>,<value>": value is up to eight digits; parameter 14 is the number of logo
// raster rows printed at the head of every document.
Reply FiscalDevice::SystemParameter(std::string_view data) {
  auto fields = SplitFields(data);
  if (fields.size() != 2 || fields[0].size() < 2 || fields[0][0] != 'P') return SyntaxError();
  auto number = NumberIn(std::string_view(fields[0]).substr(1), 1, 99);
  const std::string& value = fields[1];
  if (!number || value.empty() || value.size() > 8 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return SyntaxError();
  }
  // Parameter 14 cannot exceed the 144 logo rows. The value is stored as the digit text.
  if (*number == 14 && std::stoi(value) > kLogoRows) return Refuse(kErrValueDoesNotFit);
  if (document_) return NotAllowed();
  state_.system_parameters[*number] = value;
  MarkChanged();
  return Reply{};
}

// "<letter><digits>", for example L1.
Reply FiscalDevice::ClicheOptions(std::string_view data) {
  if (data.size() < 2 || data.size() > 4 || !std::isupper(static_cast<unsigned char>(data[0])) ||
      data.substr(1).find_first_not_of("0123456789") != std::string_view::npos) {
    return SyntaxError();
  }
  if (document_) return NotAllowed();
  // Each letter keeps one value, and programming the same letter again replaces it.
  state_.cliche_options[std::string(1, data[0])] = std::string(data.substr(1));
  MarkChanged();
  return Reply{};
}

// "<row>,<96 hex digits>": one raster row of 384 dots.
Reply FiscalDevice::GraphicalLogo(std::string_view data) {
  auto fields = SplitFields(data);
  if (fields.size() != 2) return SyntaxError();
  // Rows run from 0 to 143.
  auto row = NumberIn(fields[0], 0, kLogoRows - 1);
  std::string hex = fields[1];
  if (!row || hex.size() != kLogoRowHexDigits ||
      hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
    return SyntaxError();
  }
  if (document_) return NotAllowed();
  // Hex is stored in uppercase whatever case was sent.
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  state_.logo_rows[*row] = hex;
  MarkChanged();
  return Reply{};
}

}  // namespace devsim
