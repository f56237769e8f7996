// The three diagnostic channels: error.log (always on), activity.log (only
// while a plain file named "debug" exists in the home folder) and the debug
// trace on standard error; plus the traced try/release of the device lock.
//
// Thread contract: every function may be called from any thread. Each entry is
// written with one append of the whole entry under a per-file mutex, so entries
// from concurrent writers never interleave; nothing stays open between calls.
// No function ever fails loudly: a file that cannot be written is skipped.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "common/handover_lock.h"

namespace tarvo {

void LogError(std::string_view text);
void LogActivity(std::string_view text);
void DebugTrace(std::string_view text);

// The device lock is recursive (the owning thread may take it again) and lets
// a thread that waits for it go before one that takes it in a loop.
using DeviceLockType = HandoverLock;

// Non-blocking attempt on the lock; with a file "debug.txt" in the current
// folder, the attempt and its outcome are traced to the activity log and the
// debug trace. The caller calls ExitCritical when this returns true.
bool TryEnterCritical(DeviceLockType& lock, std::string_view owner);
void ExitCritical(DeviceLockType& lock, std::string_view owner);

// "dd.mm.yyyy HH:MM:SS", the time left out at exactly midnight (error log header).
std::string FormatErrorLogTimestamp(time_t when);

}  // namespace tarvo
