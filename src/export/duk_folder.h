// The DUK folder in the home folder: the validation tool DUKIntegrator, the
// Java runtime that may come with it, the archives the DUK updater downloads,
// and the versions file that records what is installed.
//
// Thread contract: the path functions are pure and may run on any thread.
// EnsureDukFolders may run on any thread. DukFolderMutex() is the one lock
// over the folder's contents: the PDF step holds it while the tool runs and
// the DUK updater holds it while it extracts (not while it downloads into
// temp, which the tool never reads), so the tool never runs from a
// half-extracted folder. Hold it on a worker thread only (a run may take
// 40 s), never while waiting for the main loop, and never take the device
// lock while holding it. Whoever waits for it looks meanwhile whether the
// program is ending.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace tarvo {

// home/DUK
std::filesystem::path DukFolder(const std::filesystem::path& home);
// home/DUK/temp: the updater's downloaded archives.
std::filesystem::path DukTempFolder(const std::filesystem::path& home);
// home/DUK/DUKIntegrator.jar
std::filesystem::path DukIntegratorJar(const std::filesystem::path& home);
// home/duk.ini: section "DUK", one key per installed component.
std::filesystem::path DukVersionsFile(const std::filesystem::path& home);
// The runtime the DUK folder carries (home/DUK/jre/bin/java) when it is an
// executable file, else the bare name "java", to be looked up in PATH.
std::filesystem::path DukJava(const std::filesystem::path& home);

// Makes DUK and DUK/temp when missing. A failure is written to the error log
// too, with the text it returns: "Error Creating GeneralDUKFolder:" or
// "Error Creating DUK_Temp_Folder:" followed by the path.
bool EnsureDukFolders(const std::filesystem::path& home, std::string& error);

std::mutex& DukFolderMutex();

}  // namespace tarvo
