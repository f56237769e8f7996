// Whether a file can only have been put where it is, and written, by the
// system administrator or by this program's own user: the rule for a file
// whose contents the program runs (the export library). Pure apart from
// reading the file system; safe from any thread.
#pragma once

#include <string>

namespace tarvo {

// Walks the path from "/" one name at a time, following symbolic links as
// the system would, and checks every name on the way:
// - each is owned by root or by the effective user;
// - each folder passed through is writable by its owner only, or it has the
//   sticky bit (as /tmp), where nobody can move or replace another user's
//   entry, so the name below it is what decides;
// - the last is a regular file writable by its owner only.
// On success `resolved` is the path with every link followed: loading it
// loads the file that was checked, since nobody else can change any name on
// it. On failure `reason` says which name broke which part of the rule.
bool CheckTrustedFile(const std::string& path, std::string& resolved, std::string& reason);

}  // namespace tarvo
