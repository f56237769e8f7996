// Article, department and unit-of-measure tables. Requests the device cannot carry out
// are answered with the code "F" (not performed) rather than an error number, which is
// how the host walks off the end of the article list.
#include "cp1250.h"
#include "decimal.h"
#include "fiscal_device.h"

namespace devsim {
namespace {

// Article numbers run 1 to 99999; each of these four limits is an inclusive upper bound, checked
// through NumberIn or a size test.
constexpr int kMaxArticle = 99999;
constexpr int kMaxDepartment = 99;
constexpr int kMaxUnit = 20;
// Name limits count the bytes of the CP1250 text as received, before it is converted to UTF-8 for
// storage.
constexpr size_t kMaxNameBytes = 32;

// Only data is set to "F"; the table tests expect error 0 alongside it, so a refusal here reads as
// a normal answer with nothing done.
Reply NotPerformed() {
  Reply reply;
  reply.data = "F";
  return reply;
}

// Accepts one to six ASCII digits and nothing else, so std::stoi never meets a sign, a space or an
// overflow; leading zeros pass ("007" gives 7). Empty text, any other character or a value outside
// low..high gives nullopt.
std::optional<int> NumberIn(std::string_view text, int low, int high) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  int value = std::stoi(std::string(text));
  if (value < low || value > high) return std::nullopt;
  return value;
}

// Cuts "<field>," off the front of `rest`; nothing when there is no comma.
std::optional<std::string_view> TakeField(std::string_view& rest) {
  size_t comma = rest.find(',');
  // On failure `rest` is left whole, so callers can treat what remains as the last field.
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view field = rest.substr(0, comma);
  rest.remove_prefix(comma + 1);
  return field;
}

}  // namespace

// The name follows the seventh comma and ends at the LF, so a host must not split it on commas.
// The group comes from the article's department and is empty when that department is missing; the
// last two values are always 0 and 0.000.
std::string FiscalDevice::ArticleAnswer(int number, const Article& article) const {
  std::string group;
  if (auto d = state_.departments.find(article.department); d != state_.departments.end()) {
    group = d->second.group;
  }
  return "P," + std::to_string(number) + "," + article.changed_at + "," + group + "," +
         FormatMoney(article.unit_price) + "," + FormatScaled(article.sold_quantity, 3) + "," +
         FormatMoney(article.sold_amount) + "," + Utf8ToCp1250(article.name) + "\n" +
         article.barcode + "," + std::to_string(article.department) + ",0,0.000";
}

// Dispatches on the leading letters: F/N walk the table, R reads one article, DA deletes all, D
// deletes one and P programs; anything else answers F. "DA" must be tested before the "D" prefix,
// or it would be read as deleting an article numbered "A" and refused.
Reply FiscalDevice::ArticleProgramming(std::string_view data) {
  Reply reply;
  if (data == "F" || data == "N") {
    // articles is ordered by number, so F takes the lowest and N the first number above
    // article_cursor_. The cursor moves only when an article is found: with articles 1 and 2, F
    // gives 1, N gives 2 and every later N gives F.
    auto next = data == "F" ? state_.articles.begin() : state_.articles.upper_bound(article_cursor_);
    if (next == state_.articles.end()) return NotPerformed();
    article_cursor_ = next->first;
    reply.data = ArticleAnswer(next->first, next->second);
    return reply;
  }
  if (data.starts_with("R")) {
    auto number = NumberIn(data.substr(1), 1, kMaxArticle);
    // An unreadable or out-of-range number is answered the same way as an absent article.
    auto found = number ? state_.articles.find(*number) : state_.articles.end();
    if (found == state_.articles.end()) return NotPerformed();
    reply.data = ArticleAnswer(found->first, found->second);
    return reply;
  }
  if (data == "DA") {
    // Articles may go only once their sales are in a Z report.
    if (document_ || state_.day.fiscal_receipts != 0) return NotPerformed();
    state_.articles.clear();
    MarkChanged();
    reply.data = "P";
    return reply;
  }
  if (data.starts_with("D")) {
    auto number = NumberIn(data.substr(1), 1, kMaxArticle);
    // Refused when the number is bad, a document is open, the day already has fiscal receipts, or
    // erase removes nothing because the number is not in the table.
    if (!number || document_ || state_.day.fiscal_receipts != 0 || !state_.articles.erase(*number)) {
      return NotPerformed();
    }
    MarkChanged();
    reply.data = "P";
    return reply;
  }
  if (data.starts_with("P")) return ProgramArticle(data.substr(1));
  return NotPerformed();
}

// "[A]<number>,<price>,<name>\n<barcode>,<department>": the name ends at the LF, so it
// may hold commas.
Reply FiscalDevice::ProgramArticle(std::string_view rest) {
  // A leading A is dropped, so "PA" and "P" requests are programmed the same way.
  if (rest.starts_with("A")) rest.remove_prefix(1);
  if (document_) return NotPerformed();
  auto number_field = TakeField(rest);
  // The price field is taken only after the number field, so both commas must be present.
  auto price_field = number_field ? TakeField(rest) : std::nullopt;
  if (!price_field) return NotPerformed();
  auto number = NumberIn(*number_field, 1, kMaxArticle);
  auto price = ParseScaled(*price_field, 2);
  size_t line_feed = rest.find('\n');
  // Without an LF the name ends at the next comma and no barcode is read: "1,2.50,APA,1" gives
  // name APA and department 1, while "1,2.50,APA, PLATA\n123,1" keeps the comma in the name, takes
  // barcode 123 and department 1.
  size_t name_end = line_feed != std::string_view::npos ? line_feed : rest.find(',');
  if (!number || !price || *price < 0 || name_end == std::string_view::npos) return NotPerformed();
  std::string_view name = rest.substr(0, name_end);
  rest.remove_prefix(name_end + 1);
  std::string_view barcode;
  if (line_feed != std::string_view::npos) {
    auto code = TakeField(rest);
    if (!code) return NotPerformed();
    barcode = *code;
  }
  // The department is the whole remainder; it must be 1..99 and already exist. An empty name or
  // one over 32 bytes is refused too.
  auto department = NumberIn(rest, 1, kMaxDepartment);
  if (name.empty() || name.size() > kMaxNameBytes || !department ||
      !state_.departments.count(*department)) {
    return NotPerformed();
  }
  // operator[] creates the article or overwrites an existing one; its sold quantity and amount are
  // not assigned here, so reprogramming keeps them.
  Article& article = state_.articles[*number];
  article.name = Cp1250ToUtf8(name);
  article.barcode = std::string(barcode);
  article.department = *department;
  article.unit_price = *price;
  article.changed_at = NowText();
  MarkChanged();
  Reply reply;
  reply.data = "P";
  return reply;
}

// R on a valid but unprogrammed number answers P with an empty name and zero totals, so only a bad
// number, or a first letter other than P or R, gives F.
Reply FiscalDevice::DepartmentProgramming(std::string_view data) {
  if (data.starts_with("P")) return ProgramDepartment(data.substr(1));
  if (!data.starts_with("R")) return NotPerformed();
  auto number = NumberIn(data.substr(1), 1, kMaxDepartment);
  if (!number) return NotPerformed();
  Reply reply;
  auto found = state_.departments.find(*number);
  if (found == state_.departments.end()) {
    reply.data = "P," + std::to_string(*number) + ",,0.00,0.000,0.00,0.000,0.00,0,0";
    return reply;
  }
  const Department& d = found->second;
  // An empty group goes out as a single space, and ProgramDepartment reads " " back as empty, so
  // the two stay in step.
  reply.data = "P," + std::to_string(*number) + "," + Utf8ToCp1250(d.name) + "\n" +
               (d.group.empty() ? " " : d.group) + "," + FormatMoney(d.price) + "," +
               FormatScaled(d.day_quantity, 3) + "," + FormatMoney(d.day_amount) + "," +
               FormatScaled(d.period_quantity, 3) + "," + FormatMoney(d.period_amount) + "," +
               std::to_string(d.max_digits) + "," + std::to_string(d.unit);
  return reply;
}

// "<number>,<name>\n<group>,<price>,<max digits>,<unit>"
Reply FiscalDevice::ProgramDepartment(std::string_view rest) {
  // The name runs from the first comma to the LF and may hold commas; group, price and max digits
  // are then cut by commas, and whatever is left is the unit.
  auto number_field = TakeField(rest);
  if (!number_field) return NotPerformed();
  auto number = NumberIn(*number_field, 1, kMaxDepartment);
  size_t line_feed = rest.find('\n');
  if (!number || line_feed == std::string_view::npos) return NotPerformed();
  std::string_view name = rest.substr(0, line_feed);
  rest.remove_prefix(line_feed + 1);
  auto group = TakeField(rest);
  // Each field is taken only when the one before it was found, so a missing comma anywhere leaves
  // digits empty and the request is refused.
  auto price = group ? TakeField(rest) : std::nullopt;
  auto digits = price ? TakeField(rest) : std::nullopt;
  if (!digits) return NotPerformed();
  auto price_value = ParseScaled(*price, 2);
  auto max_digits = NumberIn(*digits, 1, 9);
  auto unit = NumberIn(rest, 1, kMaxUnit);
  std::string letter = *group == " " ? "" : std::string(*group);
  // The group is empty or one letter A to D; max digits must be 1..9, and the unit must be 1..20
  // and present in the units table.
  bool group_ok = letter.empty() || (letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'D');
  if (name.empty() || name.size() > kMaxNameBytes || !group_ok || !price_value || *price_value < 0 ||
      !max_digits || !unit || !state_.units.count(*unit) || document_) {
    return NotPerformed();
  }
  // operator[] creates the department when it is new; totals already counted for it are left as
  // they are.
  Department& department = state_.departments[*number];
  // The VAT group of a department cannot move while the day holds its sales.
  if (department.day_amount != 0 && department.group != letter) return NotPerformed();
  department.name = Cp1250ToUtf8(name);
  department.group = letter;
  department.price = *price_value;
  department.max_digits = *max_digits;
  department.unit = *unit;
  MarkChanged();
  Reply reply;
  reply.data = "P";
  return reply;
}

// Two inputs, so the data is "<P|R><n>,<text>" where the host may also have put the
// text into the first input and left the second empty ("P1,BUC\t3,").
Reply FiscalDevice::UnitProgramming(std::string_view data) {
  // A trailing empty third field is dropped, so "P1,BUC\t3," is handled like "P1,BUC\t3"; more
  // than two fields after that are refused.
  auto fields = SplitFields(data);
  if (fields.size() == 3 && fields[2].empty()) fields.pop_back();
  if (fields.size() > 2 || fields[0].empty()) return NotPerformed();
  char operation = fields[0][0];
  auto number = NumberIn(std::string_view(fields[0]).substr(1), 1, kMaxUnit);
  if (!number) return NotPerformed();
  Reply reply;
  // Reading answers P with the stored text, empty when the number is unset, so R gives F only for
  // a bad number.
  if (operation == 'R' && fields.size() <= 2) {
    auto found = state_.units.find(*number);
    reply.data = "P," + std::to_string(*number) + "," +
                 (found == state_.units.end() ? "" : Utf8ToCp1250(found->second));
    return reply;
  }
  if (operation != 'P' || fields.size() != 2) return NotPerformed();
  const std::string& text = fields[1];
  // The text is a name of 1..8 bytes, then optionally a tab and a value made only of digits, which
  // may be empty.
  size_t tab = text.find('\t');
  std::string name = text.substr(0, tab);
  std::string value = tab == std::string::npos ? "" : text.substr(tab + 1);
  if (name.empty() || name.size() > 8 || value.find_first_not_of("0123456789") != std::string::npos ||
      document_) {
    return NotPerformed();
  }
  // The whole text, tab and value included, is stored, so R2 answers "KG\t3" as the tests expect;
  // the reply echoes the received bytes.
  state_.units[*number] = Cp1250ToUtf8(text);
  MarkChanged();
  reply.data = "P," + std::to_string(*number) + "," + text;
  return reply;
}

}  // namespace devsim
