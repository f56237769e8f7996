// The article store without a device: VAT groups, the department look-up and
// the article look-up on a store filled the way the loader fills it. The
// cases that program the device are in article_loader_test.cc, beside the
// simulator fixture.
#include "receipt/article_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo {
namespace {

// The layout the driver programs on first use, as the loader reads it back:
// units 1-10, departments 1-50 and 99, the unprogrammed 51-98 between them.
void FillPreparedLayout(ArticleStore& store) {
  const char* units[] = {"BUC", "KG", "GR", "L", "ML", "M", "MP", "SET", "BAX", "POR"};
  store.Clear();
  for (int u = 1; u <= 10; ++u) store.AddUnit({u, units[u - 1], 3});
  const char* groups[] = {"A", "B", "C", "D", ""};
  for (int u = 1; u <= 10; ++u) {
    for (int g = 1; g <= 5; ++g) {
      int d = 5 * (u - 1) + g;
      store.AddDepartment({d, "Dept." + std::to_string(d), groups[g - 1], u});
    }
  }
  for (int d = 51; d <= 98; ++d) store.AddDepartment({d, "", "", 0});
  store.AddDepartment({99, "TARVO", "", 1});
}

class ArticleStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { FillPreparedLayout(TheArticleStore()); }
  void TearDown() override { TheArticleStore().Clear(); }
};

TEST(ArticleStoreVat, GroupOfIndex) {
  struct Case {
    int index;
    const char* group;
  } cases[] = {{1, "A"}, {2, "B"}, {3, "C"}, {4, "D"}, {5, ""}, {6, "A"}, {7, "A"}, {99, "A"}, {0, "A"}};
  for (const auto& c : cases) EXPECT_EQ(VatGroupOfIndex(c.index), c.group) << c.index;
}

TEST_F(ArticleStoreTest, FindDepartmentByGroupAndUnit) {
  struct Case {
    const char* group;
    const char* unit;
    int department;
  } cases[] = {
      {"A", "buc", 1},
      {"A", "BUC", 1},
      {"A", "kg", 6},
      {"B", "Kg", 7},
      {"", "BUC", 5},
      {"D", "por", 49},
      {"", "POR", 50},
      {"C", "ml", 23},
      {"A", "CUTIE", 1},
      {"B", "cutie", 2},
      // An empty unit falls back to BUC, never to an unprogrammed department.
      {"", "", 5},
  };
  for (const auto& c : cases) {
    int department = -1;
    std::string error;
    EXPECT_TRUE(FindDepartment(c.group, c.unit, department, error)) << c.group << "/" << c.unit << ": " << error;
    EXPECT_EQ(department, c.department) << c.group << "/" << c.unit;
  }
}

TEST_F(ArticleStoreTest, FindDepartmentFailsWithoutBucDepartment) {
  int department = -1;
  std::string error;
  EXPECT_FALSE(FindDepartment("E", "kg", department, error));
  EXPECT_EQ(error, "Cannot find department for VAT:E and MeasureUnit:BUC");
  EXPECT_EQ(department, -1);

  TheArticleStore().Clear();
  EXPECT_FALSE(FindDepartment("A", "BUC", department, error));
  EXPECT_EQ(error, "Cannot find department for VAT:A and MeasureUnit:BUC");
}

TEST_F(ArticleStoreTest, FirstDepartmentInListOrderWins) {
  // A department the operator programmed by hand with the same pair, listed
  // first: the list order decides, not the number.
  std::vector<Department> departments = TheArticleStore().Departments();
  departments.insert(departments.begin(), Department{77, "MANUAL", "A", 2});
  TheArticleStore().SetDepartments(departments);
  int department = 0;
  std::string error;
  ASSERT_TRUE(FindDepartment("A", "KG", department, error)) << error;
  EXPECT_EQ(department, 77);
}

TEST_F(ArticleStoreTest, UnitNamesAreLookedUpByNumber) {
  ArticleStore& store = TheArticleStore();
  EXPECT_EQ(store.UnitName(2), "KG");
  EXPECT_EQ(store.UnitName(11), "");
  EXPECT_EQ(store.UnitWithNumber(0), nullptr);
}

TEST_F(ArticleStoreTest, ExistingArticleIsFoundWithoutTheDevice) {
  // A null port would mean the configured port; these look-ups never get
  // that far because the article exists.
  ArticleStore& store = TheArticleStore();
  store.SetArticles({{1, "APA", 1}, {2, "APA", 2}, {3, "PAINE", 6}, {4, "P\xC3\x82INE \xC5\x9EI", 1}});
  struct Case {
    const char* name;
    int vat_index;
    const char* unit;
    int plu;
  } cases[] = {
      {"apa", 1, "buc", 1},
      {"APA", 1, "BUC", 1},
      {"Apa", 6, "bucati", 1},  // index above 5 is group A; unit "BUC" from its first 3 characters
      {"apa", 2, "buc", 2},
      {"apa", 2, "CUTIE", 2},  // no unit CUT: department of B/BUC
      {"paine", 1, " kg", 3},  // " kg" trimmed after taking 3 characters
      // Comma-below ș is the device's cedilla ş once programmed.
      {"p\xC3\xA2ine \xC8\x99i", 1, "buc", 4},
  };
  for (const auto& c : cases) {
    int plu = 0;
    std::string error;
    EXPECT_TRUE(FindOrCreateArticle(nullptr, c.name, c.vat_index, c.unit, plu, error)) << c.name << ": " << error;
    EXPECT_EQ(plu, c.plu) << c.name << " " << c.vat_index << " " << c.unit;
  }
  EXPECT_EQ(store.Articles().size(), 4u);
}

TEST_F(ArticleStoreTest, UnitPrefixCountsCharactersNotBytes) {
  // "LĂZI" has a two-byte letter in its first three characters; cutting at
  // three bytes would leave half of it. Program a unit that matches.
  ArticleStore& store = TheArticleStore();
  store.AddUnit({11, "L\xC4\x82Z", 3});
  store.AddDepartment({60, "LAZI", "A", 11});
  store.SetArticles({{1, "MERE", 60}});
  int plu = 0;
  std::string error;
  ASSERT_TRUE(FindOrCreateArticle(nullptr, "mere", 1, "l\xC4\x83zi", plu, error)) << error;
  EXPECT_EQ(plu, 1);
}

TEST_F(ArticleStoreTest, MissingDepartmentFailsBeforeAnyProgramming) {
  TheArticleStore().SetDepartments({});
  int plu = -1;
  std::string error;
  EXPECT_FALSE(FindOrCreateArticle(nullptr, "apa", 1, "buc", plu, error));
  EXPECT_EQ(error, "Cannot find department for VAT:A and MeasureUnit:BUC");
  EXPECT_EQ(plu, -1);
  EXPECT_TRUE(TheArticleStore().Articles().empty());
}

TEST_F(ArticleStoreTest, NextNumberFollowsTheHighestOne) {
  ArticleStore& store = TheArticleStore();
  EXPECT_EQ(store.NextArticleNumber(), 1);
  store.SetArticles({{3, "A", 1}, {9, kUnavailableArticleName, 1}, {4, "B", 1}});
  EXPECT_EQ(store.NextArticleNumber(), 10);
}

TEST_F(ArticleStoreTest, ClearEmptiesTheThreeLists) {
  ArticleStore& store = TheArticleStore();
  store.AddArticle({1, "APA", 1});
  store.Clear();
  EXPECT_TRUE(store.Articles().empty());
  EXPECT_TRUE(store.Departments().empty());
  EXPECT_TRUE(store.Units().empty());
}

TEST(ArticleStoreNames, DeviceFormIsUpperCaseInTheDeviceCodePage) {
  EXPECT_EQ(ArticleNameForDevice("apa plata"), "APA PLATA");
  EXPECT_EQ(ArticleNameForDevice("\xC8\x99\xC8\x9B\xC4\x83"), "\xC5\x9E\xC5\xA2\xC4\x82");  // șță -> ŞŢĂ
  EXPECT_EQ(ArticleNameForDevice("\xC5\x9F\xC5\xA3"), "\xC5\x9E\xC5\xA2");                  // şţ -> ŞŢ
  EXPECT_EQ(ArticleNameForDevice("a,b;c"), "A,B;C");
}

}  // namespace
}  // namespace tarvo
