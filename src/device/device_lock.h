// The device lock: one process-wide recursive lock that every thread talking
// to the fiscal device holds for its whole device work (scan cycle, command
// threads, article loader, report reader, export). The main thread and the
// readiness probe only try it (TryEnterCritical) and skip their action when
// it is busy. Any thread may use it.
#pragma once

#include "config/log.h"

namespace tarvo {

DeviceLockType& TheDeviceLock();

}  // namespace tarvo
