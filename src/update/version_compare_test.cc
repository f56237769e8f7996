#include "update/version_compare.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

struct VersionCase {
  const char* a;
  const char* b;
  int order;
};

TEST(CompareVersions, ComparesFieldsAsNumbers) {
  const VersionCase cases[] = {
      {"1.99", "1.281", -1},     // as text 1.99 would be the newer
      {"1.281", "1.99", 1},
      {"1.281", "1.281", 0},
      {"1.281\r\n", "1.281", 0},  // the service's answer ends with a line break
      {" 1.281 ", "1.281", 0},
      {"1.281.0", "1.281", 0},
      {"1.10", "1.9", 1},
      {"2.0", "1.999", 1},
      {"01.05", "1.5", 0},
      {"1.100000000000000000001", "1.100000000000000000000", 1},  // longer than any integer type
      {"1.281b", "1.281a", 1},
      {"", "0", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace tarvo
