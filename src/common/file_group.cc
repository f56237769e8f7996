#include "common/file_group.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarvo {

gid_t GroupOf(const std::filesystem::path& folder) {
  struct stat st;
  return ::stat(folder.c_str(), &st) == 0 ? st.st_gid : kNoGroup;
}

void GiveGroup(int fd, gid_t group) {
  if (group == kNoGroup) return;
  const int saved = errno;
  // EPERM: not one of the process's groups; the mode already keeps others out.
  (void)::fchown(fd, static_cast<uid_t>(-1), group);
  errno = saved;
}

bool MakeFolderWithGroup(const std::filesystem::path& folder, mode_t mode, gid_t group) {
  if (::mkdir(folder.c_str(), mode) != 0) {
    if (errno != EEXIST) return false;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      return false;
    }
    return true;
  }
  // The group goes to the folder just made, never to a link someone put in
  // its place since.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    GiveGroup(fd, group);
    ::close(fd);
  }
  return true;
}

}  // namespace tarvo
