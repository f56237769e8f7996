// The device lock: one process-wide recursive lock that every thread talking
// to the fiscal device holds for its whole device work (scan cycle, command
// threads, article loader, report reader, export). The readiness probe only
// tries it and skips its exchange when it stays busy; the main thread never
// takes it. Any thread may use it.
#pragma once

#include "config/log.h"

namespace tarvo {

DeviceLockType& TheDeviceLock();

}  // namespace tarvo
