/*
 * Keeps a record of printed paper as a plain text file. Print appends each document between a
 * BEGIN and an END separator line. WriteLogoImage turns rows of hex-encoded dots into a PGM image
 * in the same folder. ReadRoll parses the text file back into documents. The separators carry
 * kind, slip, time and an optional image name as " key=value" pairs, which FieldValue extracts
 * again when reading.
 */
#include "paper_roll.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace devsim {
namespace {

constexpr int kDotsPerRow = 384;
constexpr int kQuietRows = 24;

// Any character that is not a hex digit reads as 0, so a malformed row prints as white dots
// instead of failing.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 0;
}

// Each hex digit holds four dots, most significant bit first. Column 5, for example, is digit 1,
// bit 3 - 1 = 2 counted from the right. Columns past the end of a short row are white.
bool DotIsBlack(const std::string& hex_row, int column) {
  size_t digit = static_cast<size_t>(column / 4);
  if (digit >= hex_row.size()) return false;
  return (HexValue(hex_row[digit]) >> (3 - column % 4)) & 1;
}

// The marker starts with a space so a key is not matched inside another key's name. The value runs
// to the next space, so a value containing a space is cut there. Returns "" when the key is
// absent.
std::string FieldValue(const std::string& line, const std::string& key) {
  std::string marker = " " + key + "=";
  size_t at = line.find(marker);
  if (at == std::string::npos) return "";
  size_t start = at + marker.size();
  size_t end = line.find(' ', start);
  return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

PaperRoll::PaperRoll(std::string folder) : folder_(std::move(folder)) {
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
}

std::string PaperRoll::roll_path() const { return folder_ + "/roll.txt"; }

std::string BeginSeparator(const PrintedDocument& d) {
  std::string line = "--- BEGIN " + d.kind + " slip=" + std::to_string(d.slip) + " time=" + d.time;
  if (!d.image.empty()) line += " image=" + d.image;
  return line + " ---";
}

std::string EndSeparator(const PrintedDocument& d) {
  return "--- END " + d.kind + " slip=" + std::to_string(d.slip) + " ---";
}

bool PaperRoll::Print(const PrintedDocument& document) {
  std::ofstream out(roll_path(), std::ios::app | std::ios::binary);
  out << BeginSeparator(document) << '\n';
  for (const auto& line : document.lines) out << line << '\n';
  out << EndSeparator(document) << '\n';
  out.flush();
  return static_cast<bool>(out);
}

std::string PaperRoll::WriteLogoImage(int slip, const std::map<int, std::string>& rows,
                                      int row_count) {
  std::string name = "logo-" + std::to_string(slip) + ".pgm";
  // The image is row_count rows plus kQuietRows white rows above and below: 10 rows give 10 + 2 *
  // 24 = 58 rows.
  const int height = row_count + 2 * kQuietRows;
  // Every pixel starts white (255); black dots are set to 0, shifted down by kQuietRows so they
  // land below the top quiet zone.
  std::string pixels(static_cast<size_t>(kDotsPerRow) * height, static_cast<char>(255));
  for (int r = 0; r < row_count; ++r) {
    auto row = rows.find(r);
    if (row == rows.end()) continue;
    for (int c = 0; c < kDotsPerRow; ++c) {
      if (DotIsBlack(row->second, c)) pixels[static_cast<size_t>(r + kQuietRows) * kDotsPerRow + c] = 0;
    }
  }
  std::ofstream out(folder_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << "P5\n" << kDotsPerRow << ' ' << height << "\n255\n" << pixels;
  return out ? name : "";
}

std::vector<PrintedDocument> ReadRoll(const std::string& roll_path) {
  std::vector<PrintedDocument> documents;
  std::ifstream in(roll_path, std::ios::binary);
  std::string line;
  PrintedDocument* open = nullptr;
  while (std::getline(in, line)) {
    // A BEGIN line always starts a new document, even when the previous one had no END. Lines
    // outside a BEGIN/END pair are dropped.
    if (line.rfind("--- BEGIN ", 0) == 0) {
      std::istringstream words(line.substr(10));
      PrintedDocument d;
      // The kind is the first word after "--- BEGIN "; the other fields are found by key anywhere
      // on the line.
      words >> d.kind;
      d.slip = std::atoi(FieldValue(line, "slip").c_str());
      d.time = FieldValue(line, "time");
      d.image = FieldValue(line, "image");
      documents.push_back(std::move(d));
      // The pointer into the vector is replaced on the next BEGIN, which is also the only place
      // that pushes, so it never outlives a reallocation.
      open = &documents.back();
    } else if (line.rfind("--- END ", 0) == 0) {
      open = nullptr;
    } else if (open != nullptr) {
      open->lines.push_back(line);
    }
  }
  return documents;
}

}  // namespace devsim
