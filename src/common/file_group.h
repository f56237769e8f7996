// Giving what the program writes the group of the folder it is shared
// through (the scan folder: the point of sale reads answers and receipts from
// it), so that files need not be readable by everyone. Where the process may
// not give that group (it is not one of its groups), the file keeps its own:
// its mode still keeps everyone else out.
//
// Pure functions over the file system; any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace tarvo {

// No group to give: the file keeps the one it was made with.
inline constexpr gid_t kNoGroup = static_cast<gid_t>(-1);

// The group of the folder (kNoGroup when it cannot be read).
gid_t GroupOf(const std::filesystem::path& folder);

// Gives the open file or folder the group; a refusal is let go quietly.
void GiveGroup(int fd, gid_t group);

// Makes the folder with the mode (less the umask) and gives it the group;
// true when it was made or already is a folder (which is left as it is).
// errno holds the reason of a false.
bool MakeFolderWithGroup(const std::filesystem::path& folder, mode_t mode, gid_t group);

}  // namespace tarvo
