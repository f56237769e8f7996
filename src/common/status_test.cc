#include "common/status.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// Only the failures where no answer came leave the device's doing unknown;
// a device that answered "no", or a request that never went out, does not.
TEST(StatusTest, LinkFailuresAreTheFailuresWithoutAnAnswer) {
  struct Case {
    StatusCode code;
    bool link;
  };
  const Case cases[] = {
      {StatusCode::kOk, false},           {StatusCode::kTimeout, true},        {StatusCode::kLinkLost, true},
      {StatusCode::kReadCancelled, true}, {StatusCode::kNak, true},            {StatusCode::kGarbledAnswer, true},
      {StatusCode::kNotConnected, false}, {StatusCode::kPortUnusable, false},  {StatusCode::kRefused, false},
      {StatusCode::kDeviceCondition, false}, {StatusCode::kZReportDue, false}, {StatusCode::kInvalid, false},
      {StatusCode::kNotReady, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLinkFailure(c.code), c.link) << static_cast<int>(c.code);
}

TEST(StatusTest, AnotherTextKeepsTheCodeAndSeverity) {
  Status condition(StatusCode::kDeviceCondition, "ErrorCode:EndOfPaper", 2);
  Status told = condition.WithMessage("#Linia 3 | S,1\n#ErrorCode:EndOfPaper");
  EXPECT_EQ(told.code(), StatusCode::kDeviceCondition);
  EXPECT_EQ(told.severity(), 2);
  EXPECT_EQ(told.message(), "#Linia 3 | S,1\n#ErrorCode:EndOfPaper");
  EXPECT_FALSE(told.ok());
  EXPECT_TRUE(Status().ok());
}

}  // namespace
}  // namespace tarvo
