#include "common/open_no_follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileDescriptor::Reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

FileDescriptor OpenRegularFileAt(int dir_fd, const std::string& name, int flags) {
  flags &= ~(O_CREAT | O_EXCL | O_TRUNC);
  FileDescriptor file(::openat(dir_fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return file;
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return FileDescriptor();
  if (!S_ISREG(st.st_mode)) {
    file.Reset();
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  return file;
}

FileDescriptor OpenRegularFile(const std::filesystem::path& path, int flags) {
  return OpenRegularFileAt(AT_FDCWD, path.string(), flags);
}

bool IsNotARegularFile(int error_number) {
  return error_number == ELOOP || error_number == EISDIR || error_number == EINVAL;
}

bool ReadAll(int fd, std::string& bytes, std::string& error) {
  std::string read;
  char buffer[65536];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    read.append(buffer, static_cast<size_t>(n));
  }
  bytes = std::move(read);
  return true;
}

bool ReadRegularFile(const std::filesystem::path& path, std::string& bytes, std::string& error) {
  FileDescriptor file = OpenRegularFile(path, O_RDONLY);
  if (!file) {
    error = std::strerror(errno);
    return false;
  }
  return ReadAll(file.get(), bytes, error);
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

FileDescriptor OpenBeneath(const PathBeneath& path, int flags, std::string& error) {
  if (path.names.empty()) {
    error = "no file name";
    return FileDescriptor();
  }
  for (const auto& name : path.names) {
    if (!IsPlainName(name)) {
      error = "not a plain name: " + name;
      return FileDescriptor();
    }
  }
  FileDescriptor folder(::open(path.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int failed = errno;
  for (size_t i = 0; folder && i + 1 < path.names.size(); ++i) {
    FileDescriptor next(
        ::openat(folder.get(), path.names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    failed = errno;
    folder = std::move(next);
  }
  FileDescriptor file;
  if (folder) {
    file = OpenRegularFileAt(folder.get(), path.names.back(), flags);
    failed = errno;
  }
  // A link where a folder should be fails O_DIRECTORY|O_NOFOLLOW with
  // ENOTDIR; for people it is the same "not the file" as a link in the
  // file's place.
  if (!file) error = std::strerror(failed == ENOTDIR ? ELOOP : failed);
  return file;
}

}  // namespace tarvo
