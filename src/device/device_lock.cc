/*
 * The function-local static gives one lock for the process, built on first call.
 */
#include "device/device_lock.h"

namespace tarvo {

DeviceLockType& TheDeviceLock() {
  static DeviceLockType lock;
  return lock;
}

}  // namespace tarvo
