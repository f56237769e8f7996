// The export's files on disk: the export folder made anew under the chosen
// destination, and the signed files moved into the export's ZIP archive.
//
// Thread contract: plain functions; any thread, one export folder at a time.
#pragma once

#include <string>

namespace tarvo {

// The export folder is `parent`/`name`; one that exists is deleted with its
// content first. False with the message to show when it cannot be made.
bool PrepareExportFolder(const std::string& parent, const std::string& name, std::string& folder,
                         std::string& error);

// Moves every *.p7b of `folder` into `folder`/`zip_name` (made anew): once
// the archive is written the moved files are gone from the folder. False
// and the reason (without the caller's prefix) when it fails.
bool MoveP7bIntoZip(const std::string& folder, const std::string& zip_name, std::string& error);

// Every file under `folder` (paths kept relative to it) into a new archive
// at zip_path; the folder is left as it is.
bool ZipFolder(const std::string& folder, const std::string& zip_path, std::string& error);

}  // namespace tarvo
