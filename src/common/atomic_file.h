// Replacing a file's whole content so that a crash, a kill or a full disk at
// any moment leaves either the old file or the new one, never a truncated mix.
// Safe from any thread; concurrent writers of the same path must serialise
// themselves (the last rename wins).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tarvo {

// Writes contents to a temporary file beside path (created with the given
// mode), fsyncs it, renames it over path and fsyncs the folder. On failure the
// temporary file is removed, path is untouched and error holds the reason.
// Writes all of contents to fd, going on after short writes and signals;
// false with errno set when the file takes no more.
bool WriteAll(int fd, std::string_view contents);

// Makes a folder's entries (a rename into or out of it) durable.
void SyncFolder(const std::filesystem::path& folder);

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode,
                         std::string& error);
// True for the temporary file a replacement cut off by a crash left beside
// its target (never a file anyone else wrote).
bool IsAtomicWriteTemporary(const std::filesystem::path& path);
// The same, handing back the errno of the step that failed.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode,
                         int& failed_errno);
// The same, the new file given the group as common/file_group.h gives it
// (kNoGroup: the process's own).
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode, gid_t group,
                         std::string& error);
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view contents, mode_t mode, gid_t group,
                         int& failed_errno);

}  // namespace tarvo
