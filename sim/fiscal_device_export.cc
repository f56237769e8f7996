// The simulated device's export feature: the host names a period, the device prepares
// the signed documents of that period in its memory and hands them over in pieces.
#include <cstdio>

#include "decimal.h"
#include "fiscal_device.h"

namespace devsim {
namespace {

// For example, a 200-byte document goes out at offsets 0, 96 and 192, and the last piece is 8
// bytes.
constexpr size_t kChunkBytes = 96;  // 192 hex digits: fits an answer frame

// Only plain digits, at most six of them, so stoi cannot overflow. Signs, spaces and empty text
// give nullopt.
std::optional<int> Whole(const std::string& text) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoi(text);
}

// Two uppercase digits per byte, for example 0x3C gives "3C", which is what the library's Unhex
// accepts.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xF];
  }
  return out;
}

std::string ShortDate(int day, int month, int year) {
  char text[16];
  // Day, month and two-digit year: 1 March 2024 gives "010324".
  std::snprintf(text, sizeof text, "%02d%02d%02d", day, month, year % 100);
  return text;
}

int DaysIn(int month, int year) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2000 is a leap year and 2100 is not. The month must be 1 to 12, which ExportPrepare checks.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

Reply FiscalDevice::ExportPrepare(std::string_view data) {
  // Cleared first, so after a failed prepare, 225 and 226 find no documents.
  export_documents_.clear();
  auto fields = SplitFields(data);
  if (fields.size() != 3) return SyntaxError();
  bool ok = false;
  std::vector<const ZRecord*> records;
  std::string period;
  if (fields[0] == "M") {
    auto month = Whole(fields[1]);
    auto year = Whole(fields[2]);
    if (!month || !year || *month < 1 || *month > 12 || *year < 2000 || *year > 2099) return SyntaxError();
    // A month becomes a date range from its first to its last day: February 2024 gives
    // "010224,290224".
    records = RecordsByDate(ShortDate(1, *month, *year) + "," + ShortDate(DaysIn(*month, *year), *month, *year), ok);
    period = "luna " + fields[1] + "/" + fields[2];
  } else if (fields[0] == "D") {
    records = RecordsByDate(fields[1] + "," + fields[2], ok);
    period = "data " + fields[1] + " - " + fields[2];
  } else if (fields[0] == "Z") {
    records = RecordsByNumber(fields[1] + "," + fields[2], ok);
    period = "Z " + fields[1] + " - " + fields[2];
  }
  // An unknown period kind leaves ok false, so it is refused like a range that cannot be read.
  if (auto refusal = RangeRefusal(records, ok)) return *refusal;
  std::string error;
  if (!MakeExportDocuments(state_, period, records, export_documents_, error)) {
    Reply reply = NotAllowed();
    // Signing failed: not allowed, with F as data.
    reply.data = "F";
    return reply;
  }
  Reply reply;
  reply.data = "P," + std::to_string(export_documents_.size());
  return reply;
}

Reply FiscalDevice::ExportDocumentInfo(std::string_view data) {
  auto index = Whole(std::string(data));
  if (!index || *index >= static_cast<int>(export_documents_.size())) return SyntaxError();
  const ExportDocument& document = export_documents_[static_cast<size_t>(*index)];
  Reply reply;
  reply.data = "P," + document.name + "," + std::to_string(document.der.size());
  return reply;
}

Reply FiscalDevice::ExportChunk(std::string_view data) {
  auto fields = SplitFields(data);
  auto index = fields.size() == 2 ? Whole(fields[0]) : std::nullopt;
  auto offset = fields.size() == 2 ? Whole(fields[1]) : std::nullopt;
  if (!index || !offset || *index >= static_cast<int>(export_documents_.size())) return SyntaxError();
  const std::string& der = export_documents_[static_cast<size_t>(*index)].der;
  // An offset equal to the size gives an empty piece; one past it is refused.
  if (static_cast<size_t>(*offset) > der.size()) return SyntaxError();
  Reply reply;
  reply.data = "P," + Hex(std::string_view(der).substr(static_cast<size_t>(*offset), kChunkBytes));
  return reply;
}

}  // namespace devsim
