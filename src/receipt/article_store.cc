/*
 * Keeps the driver's copy of the device's articles, departments and units, and turns a sale line's
 * name, VAT index and unit into an article number. FindOrCreateArticle puts the name in device
 * form, maps the index to a VAT group and cuts the unit to three characters. It then asks
 * FindDepartment for the department and searches the article list for the same (name, department)
 * pair. Only when none matches does it send a programming line through ProcessLine and record the
 * new number. The free functions forward to the single store returned by TheArticleStore, whose
 * lists must be filled before any look-up can succeed.
 */
#include "receipt/article_store.h"

#include <algorithm>

#include "common/codepage.h"
#include "common/text.h"
#include "device/catalogue.h"
#include "device/command_execution.h"

namespace tarvo {

// Index 5 is the group with no letter; 0, negatives and anything above 5 all fall to "A".
std::string VatGroupOfIndex(int vat_index) {
  switch (vat_index) {
    case 1:
      return "A";
    case 2:
      return "B";
    case 3:
      return "C";
    case 4:
      return "D";
    case 5:
      return "";
    default:
      return "A";
  }
}

std::string ArticleNameForDevice(const std::string& name) {
  // Upper case before and after the trip through the code page: a letter the
  // code page lacks may come back as a lower-case ASCII letter.
  return ToUpperUtf8(DeviceToUtf8(Utf8ToDevice(ToUpperUtf8(name))));
}

void ArticleStore::Clear() {
  articles_.clear();
  departments_.clear();
  units_.clear();
}

// A linear scan, so when two units share a number the one listed first wins.
const UnitofMeasure* ArticleStore::UnitWithNumber(int unit_number) const {
  for (const auto& unit : units_) {
    if (unit.number == unit_number) return &unit;
  }
  return nullptr;
}

std::string ArticleStore::UnitName(int unit_number) const {
  const UnitofMeasure* unit = UnitWithNumber(unit_number);
  return unit != nullptr ? unit->name : "";
}

// Example: numbers 3, 9 and 4 give 10, even when 9 is a refused article, so a refused number is
// never tried again.
int ArticleStore::NextArticleNumber() const {
  int highest = 0;
  for (const auto& article : articles_) highest = std::max(highest, article.number);
  return highest + 1;
}

bool ArticleStore::FindDepartment(const std::string& vat_group, const std::string& unit_text, int& department,
                                  std::string& error) const {
  std::string unit = ToUpperUtf8(unit_text);
  // At most two passes: one with the given unit, then one with "BUC".
  while (true) {
    for (const auto& candidate : departments_) {
      if (candidate.vat_group != vat_group) continue;
      // An unprogrammed department reads as unit 0 with a blank group; letting
      // its missing unit match an empty unit text would pick a department the
      // device cannot sell on.
      const UnitofMeasure* candidate_unit = UnitWithNumber(candidate.unit);
      if (candidate_unit != nullptr && candidate_unit->name == unit) {
        department = candidate.number;
        return true;
      }
    }
    // The error names BUC because by now the unit has been replaced, or was BUC from the start.
    if (unit == "BUC") {
      error = "Cannot find department for VAT:" + vat_group + " and MeasureUnit:" + unit;
      return false;
    }
    unit = "BUC";
  }
}

bool ArticleStore::FindOrCreateArticle(Tserial* port, const std::string& name_text, int vat_index,
                                       const std::string& unit_text, int& plu_number, Status& failure) {
  const std::string name = ArticleNameForDevice(name_text);
  const std::string group = VatGroupOfIndex(vat_index);
  // " kg" keeps its three characters " kg", trims to "kg" and becomes "KG".
  const std::string unit = ToUpperUtf8(Trim(Utf8Prefix(unit_text, 3)));

  int department = 0;
  std::string department_error;
  if (!FindDepartment(group, unit, department, department_error)) {
    failure = Status(StatusCode::kInvalid, department_error);
    return false;
  }

  // Both names are in device form, so plain equality is enough.
  for (const auto& article : articles_) {
    if (article.name == name && article.department == department) {
      plu_number = article.number;
      return true;
    }
  }

  const int number = NextArticleNumber();
  // The name is sent in the same form the store keeps, so a later read-back matches this entry.
  const std::string line = "107,PA" + std::to_string(number) + ",1," + name + "\n," + std::to_string(department);
  std::optional<ComandaDatecs> command;
  if (!ProcessLine(port, line, command, nullptr, failure)) return false;

  // ProcessLine can succeed and leave command empty; only an answer flagged not performed counts
  // as a refusal.
  if (command && command->ResultNotPerformed) {
    // The number stays taken so that the next article does not try it again.
    articles_.push_back(PLU{number, kUnavailableArticleName, department});
    failure = Status(StatusCode::kRefused, kArticleRefusedText + name + " (PLU " + std::to_string(number) + ")");
    return false;
  }
  // plu_number is written only on success; every failure path leaves the caller's value as it was.
  articles_.push_back(PLU{number, name, department});
  plu_number = number;
  return true;
}

bool ArticleStore::FindOrCreateArticle(Tserial* port, const std::string& name, int vat_index,
                                       const std::string& unit, int& plu_number, std::string& error) {
  // The Status overload, with its failure handed to the caller through the error text.
  return WithErrorText(
      error, [&](Status& failure) { return FindOrCreateArticle(port, name, vat_index, unit, plu_number, failure); });
}

ArticleStore& TheArticleStore() {
  // A function-local static: built on the first call and shared by every caller, with no lock of
  // its own.
  static ArticleStore store;
  return store;
}

bool FindDepartment(const std::string& vat_group, const std::string& unit, int& department, std::string& error) {
  return TheArticleStore().FindDepartment(vat_group, unit, department, error);
}

bool FindOrCreateArticle(Tserial* port, const std::string& name, int vat_index, const std::string& unit,
                         int& plu_number, Status& failure) {
  return TheArticleStore().FindOrCreateArticle(port, name, vat_index, unit, plu_number, failure);
}

bool FindOrCreateArticle(Tserial* port, const std::string& name, int vat_index, const std::string& unit,
                         int& plu_number, std::string& error) {
  return TheArticleStore().FindOrCreateArticle(port, name, vat_index, unit, plu_number, error);
}

}  // namespace tarvo
