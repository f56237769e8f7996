// Whether a receipt file has been written completely, so that the scan loop
// never prints half a receipt that another program is still writing.
//
// The first choice is a read lease (fcntl F_SETLEASE F_RDLCK): the kernel
// refuses it with EAGAIN while any process has the file open for writing,
// which is exactly "still being written", and it costs no wait. Leases are
// refused for files of another owner, on some file systems and without
// CAP_LEASE; then the file counts as complete when its size and modification
// time are the same across two looks at least stable_look_ms apart.
//
// Pure over the file system; any thread. The wait is the caller's, so that
// the scan loop can interrupt it.
#pragma once

#include <filesystem>
#include <functional>

namespace tarvo {

enum class CompletionCheck { kLeaseFirst, kStableLooksOnly };

enum class FileCompletion {
  kComplete,
  // Another program has it open for writing (whether it writes or not), or
  // it changed between the two looks.
  kBeingWritten,
  // It vanished, or the wait was interrupted.
  kUnknown,
};

// Waits for the given milliseconds; false when the caller is being stopped.
using CompletionWait = std::function<bool(int milliseconds)>;

FileCompletion CheckFileCompletion(const std::filesystem::path& path, int stable_look_ms, const CompletionWait& wait,
                                   CompletionCheck check = CompletionCheck::kLeaseFirst);

}  // namespace tarvo
