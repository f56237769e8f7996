// DUKOperations: keeps the DUK folder current from the update service, once
// per program run. It fetches the versions file, compares it with duk.ini,
// downloads the changed components' archives into DUK/temp with their
// signatures, verifies them, extracts them into DUK and records every served
// version in duk.ini only after all of them succeeded. Each step is a line
// of the journal under "DUKUpdater"; a failure ends the run and leaves
// duk.ini as it was, so the next run tries again.
//
// Thread contract: Start() from the main thread; the run happens on a thread
// of its own, which holds DukFolderMutex() only while it extracts into the
// folder (so the validation tool never runs from a half-extracted one; the
// downloads into temp go on beside it) and posts its journal lines to the
// main loop. Cancelling its workers ends a download within about a second.
// Run() is the same on the calling thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tarvo {

class MainLoop;
class UpdateWorkers;

// Journal kinds of the updater's lines.
inline constexpr int kDukProgress = 3;  // black
inline constexpr int kDukUpToDate = 4;  // green
inline constexpr int kDukFailed = 5;    // red

inline constexpr const char* kDukJournalTitle = "DUKUpdater";

struct DukUpdate {
  std::filesystem::path home;
  std::string base_url;    // the update service, never empty here
  std::string public_key;  // empty: nothing is downloaded or extracted
  std::function<void(const std::string& text, int kind)> journal;
  // Cancelled when the program ends: the run stops at its next transfer or
  // wait and reports nothing more. Optional for Run().
  std::shared_ptr<UpdateWorkers> workers;
};

class DUKOperations {
 public:
  // The run on a thread that frees itself and counts in `update.workers`
  // (required here); the journal lines reach `journal` on the main loop.
  static void Start(DukUpdate update, MainLoop& loop);
  // The run on the calling thread; true when DUK is up to date at its end.
  static bool Run(const DukUpdate& update);
};

}  // namespace tarvo
