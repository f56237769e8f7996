/*
 * Decides which status codes mean a failure on the line, where no answer came from the device.
 */
#include "common/status.h"

namespace tarvo {

bool IsLinkFailure(StatusCode code) {
  switch (code) {
    case StatusCode::kTimeout:
    case StatusCode::kLinkLost:
    case StatusCode::kReadCancelled:
    case StatusCode::kNak:
    case StatusCode::kGarbledAnswer:
      return true;
    default:
      return false;
  }
}

}  // namespace tarvo
