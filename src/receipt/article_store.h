// The article store: the driver's copy of the device's articles (PLUs),
// departments and units of measure, and the look-ups the sale-line
// conversion needs: the department of a (VAT group, unit) pair and the
// article of a (name, department) pair, programmed on the fly when the device
// does not have it yet.
//
// Thread contract: one process-wide store (TheArticleStore) that has no lock
// of its own. It is read and changed only by a thread that holds the device
// lock (TheDeviceLock): the article loader while it fills the lists, then the
// thread that converts sale lines. Tests and fuzz targets, which run on one
// thread without a device, may fill and read it directly.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/status.h"

namespace tarvo {

class Tserial;

// One article programmed in the device.
struct PLU {
  int number = 0;
  std::string name;  // upper case, as the device keeps it
  int department = 0;
};

// One device department: it fixes the VAT group and the unit of its articles.
struct Department {
  int number = 0;
  std::string name;
  std::string vat_group;  // "A".."D", or empty for the group without a letter
  int unit = 0;           // number of its UnitofMeasure
};

// One device unit of measure.
struct UnitofMeasure {
  int number = 0;
  std::string name;  // upper case
  int value = 0;
};

// "A".."D" for 1..4, "" for 5, "A" for any other index (above 5, and the 0
// the sale-line checks let through).
std::string VatGroupOfIndex(int vat_index);

// Name given to an article the device refused to program: its number stays
// taken, and no sale line ever matches the name.
inline constexpr const char* kUnavailableArticleName = "indisponbil123";

class ArticleStore {
 public:
  const std::vector<PLU>& Articles() const { return articles_; }
  const std::vector<Department>& Departments() const { return departments_; }
  const std::vector<UnitofMeasure>& Units() const { return units_; }

  void SetArticles(std::vector<PLU> articles) { articles_ = std::move(articles); }
  void SetDepartments(std::vector<Department> departments) { departments_ = std::move(departments); }
  void SetUnits(std::vector<UnitofMeasure> units) { units_ = std::move(units); }
  void AddArticle(PLU article) { articles_.push_back(std::move(article)); }
  void AddDepartment(Department department) { departments_.push_back(std::move(department)); }
  void AddUnit(UnitofMeasure unit) { units_.push_back(std::move(unit)); }
  void Clear();

  // The first unit with that number in the list, or null.
  const UnitofMeasure* UnitWithNumber(int unit_number) const;
  // Its name; empty when there is none.
  std::string UnitName(int unit_number) const;
  // 1 + the highest article number (1 for an empty list).
  int NextArticleNumber() const;

  bool FindDepartment(const std::string& vat_group, const std::string& unit, int& department, std::string& error) const;
  bool FindOrCreateArticle(Tserial* port, const std::string& name, int vat_index, const std::string& unit,
                           int& plu_number, Status& failure);
  bool FindOrCreateArticle(Tserial* port, const std::string& name, int vat_index, const std::string& unit,
                           int& plu_number, std::string& error);

 private:
  std::vector<PLU> articles_;
  std::vector<Department> departments_;
  std::vector<UnitofMeasure> units_;
};

ArticleStore& TheArticleStore();

// The name as the device will keep it: upper case, and only what its code
// page can hold (ș ț become ş ţ, other letters their closest form). A name
// read back from the device after a restart is then equal to the one this
// driver programmed, so the article is found again instead of duplicated.
std::string ArticleNameForDevice(const std::string& name);

// The department of the first (VAT group, unit) pair in the department list;
// a unit without a department of its own falls back to "BUC". Departments
// whose unit is not in the unit list (the unprogrammed ones) never match.
// Uses TheArticleStore().
bool FindDepartment(const std::string& vat_group, const std::string& unit, int& department, std::string& error);

// The number of the article for this name at the department of (VAT group
// of vat_index, first 3 characters of unit), programmed into the device
// ("107,PA...") when the store has none. Runs on the caller's open port
// (null: the configured port, as ProcessLine does), under the device lock the
// caller holds. A device that answers "not performed" fails the creation
// with kArticleRefusedText + name + " (PLU " + number + ")"; the number
// stays taken. The failure's code says why: kInvalid for no department,
// kRefused for that refusal, the device layer's code for a failed exchange.
// Uses TheArticleStore().
bool FindOrCreateArticle(Tserial* port, const std::string& name, int vat_index, const std::string& unit,
                         int& plu_number, Status& failure);
bool FindOrCreateArticle(Tserial* port, const std::string& name, int vat_index, const std::string& unit,
                         int& plu_number, std::string& error);

// Start of the error text of an article the device refused to program.
inline constexpr const char* kArticleRefusedText = "Casa de marcat a refuzat programarea articolului ";

}  // namespace tarvo
