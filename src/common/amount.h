// Money and quantities as fixed-point numbers with four decimals (signed
// ten-thousandths); never floating point. A plain value type.
#pragma once

#include <cstdint>

namespace tarvo {

struct Amount {
  int64_t ten_thousandths = 0;

  static constexpr Amount FromTenThousandths(int64_t value) { return Amount{value}; }
  friend constexpr bool operator==(Amount, Amount) = default;
  friend constexpr auto operator<=>(Amount, Amount) = default;
};

}  // namespace tarvo
