/*
 * Rewrites a receipt's line list in place. Free-text 'P' lines holding several texts are broken
 * into one line per text, and long texts are cut into lines of 28 characters. Discount 'C' lines
 * are appended, after a '|', to the latest sale or subtotal line. SplitTextLines ends by calling
 * WrapTextLines, so splitting always comes before wrapping. AttachDiscountLines runs on its own
 * and leaves the discount lines themselves in the list.
 */
#include "receipt/fprint_passes.h"

#include "common/codepage.h"
#include "common/text.h"
#include "receipt/fprint.h"

namespace tarvo {

namespace {

const std::string kTextHeader = "P,1,______,_,__;";

bool IsTextLine(const std::string& line) { return FPrintLineKind(line) == 'P'; }

}  // namespace

void SplitTextLines(std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::vector<std::string> fields = IsTextLine(line) ? FPrintFields(line) : std::vector<std::string>{};
    if (fields.size() <= 3) {
      out.push_back(line);
      continue;
    }
    std::string t1 = TrimFPrint(fields[0]), t2 = TrimFPrint(fields[1]), t3 = TrimFPrint(fields[2]);
    if (t2.empty() && t3.empty()) {
      out.push_back(line);
      continue;
    }
    // Each nonempty later text gets its own line, in its original field position. Fields after the
    // third are dropped, and the first line is emitted even when t1 is empty.
    out.push_back(kTextHeader + t1 + ";;;;;");
    out.push_back(kTextHeader + ";" + t2 + ";;;;");
    if (!t3.empty()) out.push_back(kTextHeader + ";;" + t3 + ";;;");
  }
  lines = std::move(out);
  WrapTextLines(lines);
}

void WrapTextLines(std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    std::vector<std::string> fields = IsTextLine(line) ? FPrintFields(line) : std::vector<std::string>{};
    std::string text = fields.empty() ? std::string() : TrimFPrint(fields[0]);
    // Example: a 60-character text gives lines of 28, 28 and 4 characters. The rebuilt lines hold
    // only the text, so any further fields of the original line are lost.
    if (Utf8Length(text) < 28) {
      out.push_back(line);
      continue;
    }
    while (!text.empty()) {
      std::string chunk = Utf8Prefix(text, 28);
      out.push_back(kTextHeader + chunk + ";;;;;");
      text.erase(0, chunk.size());
    }
  }
  lines = std::move(out);
}

void AttachDiscountLines(std::vector<std::string>& lines) {
  // The pointer stays valid because the loop only edits strings and never changes the vector's
  // size.
  std::string* target = nullptr;
  for (auto& line : lines) {
    std::optional<char> kind = FPrintLineKind(line);
    if (!kind) continue;
    std::string trimmed = TrimFPrint(line);
    if (*kind == 'S' || trimmed == "T,1,______,_,__;4;;;;;" || trimmed == "L,1,______,_,__;;;;;;" ||
        trimmed == "L,1,______,_,__;") {
      target = &line;
    } else if (*kind == 'C' && target != nullptr) {
      // A separating ';' is added only when it is missing, giving "header;...;|C,...".
      if (!EndsWith(*target, ";")) *target += ";";
      *target += "|" + line;
    }
  }
}

}  // namespace tarvo
