// Opening files so that a symbolic link put in a file's place is never
// followed: the file the program checks (a regular file) is the very file it
// then reads, writes or moves, whatever someone swaps in between. Folders
// that other programs may write to (the scan folder's tree, an export folder)
// are walked the same way, one name at a time below a folder the program
// trusts, so a folder replaced by a link cannot lead elsewhere either.
//
// Pure functions over the file system; any thread. A FileDescriptor belongs
// to one thread at a time.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

// An open descriptor, closed when it goes.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset();

 private:
  int fd_ = -1;
};

// The regular file `name` in the folder open as dir_fd (AT_FDCWD: name is a
// path whose folders are followed as given), opened with flags plus
// O_NOFOLLOW, O_CLOEXEC, O_NOCTTY and O_NONBLOCK (a pipe in the file's place
// cannot hold the caller up). Nothing is created. Refused, with errno: a link
// in the file's place ELOOP, a folder EISDIR, any other kind of file (a pipe,
// a socket, a device) EINVAL.
FileDescriptor OpenRegularFileAt(int dir_fd, const std::string& name, int flags);
FileDescriptor OpenRegularFile(const std::filesystem::path& path, int flags);

// True for the errno of a refusal above: the name holds something that is
// not a plain file, as opposed to nothing or a file that cannot be opened.
bool IsNotARegularFile(int error_number);

// Everything from the descriptor's position to its end.
bool ReadAll(int fd, std::string& bytes, std::string& error);
// The bytes of the regular file at path (see OpenRegularFile).
bool ReadRegularFile(const std::filesystem::path& path, std::string& bytes, std::string& error);

// A file named as a folder the program trusts (its own, or the operator's
// choice; followed as given) and the names below it, folders first and the
// file last, each one plain name.
struct PathBeneath {
  std::filesystem::path root;
  std::vector<std::string> names;
};

// True for a name that stays in its folder: not empty, not "." or "..", no
// "/" and no NUL.
bool IsPlainName(const std::string& name);

// Opens the root, then each folder below it and the file without following
// a link anywhere below the root; the file must be regular (as
// OpenRegularFileAt). False with the reason for people.
FileDescriptor OpenBeneath(const PathBeneath& path, int flags, std::string& error);

}  // namespace tarvo
