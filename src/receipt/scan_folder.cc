#include "receipt/scan_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/file_group.h"
#include "common/open_no_follow.h"
#include "common/text.h"
#include "receipt/receipt_record.h"

namespace tarvo {

namespace {

bool CopyThenRemove(const std::filesystem::path& file, const std::filesystem::path& target, std::string& error) {
  FileDescriptor in = OpenRegularFile(file, O_RDONLY);
  struct stat st;
  std::string bytes;
  if (!in || ::fstat(in.get(), &st) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (!ReadAll(in.get(), bytes, error) ||
      !WriteFileAtomically(target, bytes, st.st_mode & kScanFileMode, GroupOf(target.parent_path()), error)) {
    return false;
  }
  if (::unlink(file.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  return true;
}

std::string NotAReceiptReason(int error_number) {
  switch (error_number) {
    case ELOOP:
      return "este o legatura simbolica";
    case EISDIR:
      return "este un folder";
    default:
      return "nu este un fisier obisnuit";
  }
}

bool RenameWithoutReplacing(int from_folder, int to_folder, const std::string& name) {
  if (::renameat2(from_folder, name.c_str(), to_folder, name.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL) return false;
  // File systems without RENAME_NOREPLACE: link() refuses an existing
  // target just the same (and links a link itself, never what it leads to).
  return ::linkat(from_folder, name.c_str(), to_folder, name.c_str(), 0) == 0 &&
         ::unlinkat(from_folder, name.c_str(), 0) == 0;
}

// What reached BonWORK in place of the checked file goes out again: a link
// is removed (never followed), anything else goes back where it came from.
void TakeBackSwapped(int scan_folder, int work_folder, const std::string& name, std::string& error) {
  struct stat st;
  if (::fstatat(work_folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  const bool out = S_ISLNK(st.st_mode) ? ::unlinkat(work_folder, name.c_str(), 0) == 0
                                       : RenameWithoutReplacing(work_folder, scan_folder, name);
  if (!out) error += "; ramane in BonWORK: " + std::string(std::strerror(errno));
  ::fsync(work_folder);
  ::fsync(scan_folder);
}

}  // namespace

std::string AsCommentLines(const std::string& text) {
  std::string comment;
  std::string body = ReplaceAll(ReplaceAll(Trim(text), "\r\n", "\n"), "\r", "\n");
  for (const auto& line : Split(body, '\n')) {
    if (!comment.empty()) comment += "\n";
    comment += StartsWith(line, "#") ? line : "#" + line;
  }
  return comment;
}

bool EnsureScanSubfolders(const ScanFolderLayout& layout, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(layout.scan, ec);
  const gid_t group = GroupOf(layout.scan);
  bool all = true;
  // One folder in the way must not keep the others from being made: BonWORK
  // alone lets a receipt be taken, BonOK alone lets a printed one leave it.
  for (const auto& folder : {layout.Ok(), layout.Err(), layout.Answer(), layout.Work()}) {
    if (!MakeFolderWithGroup(folder, kScanFolderMode, group) && all) {
      error = folder.string() + " | " + std::strerror(errno);
      all = false;
    }
  }
  return all;
}

void RemoveOldCopies(const ScanFolderLayout& layout, const std::string& file_name) {
  for (const auto& folder : {layout.Err(), layout.Ok(), layout.Answer()}) {
    std::error_code ec;
    std::filesystem::remove(folder / file_name, ec);
  }
}

bool MoveFileInto(const std::filesystem::path& file, const std::filesystem::path& folder,
                  std::filesystem::path& target, std::string& error) {
  target = folder / file.filename();
  // rename() replaces an existing target in one step, so there is no moment
  // at which neither the old nor the new copy exists.
  if (::rename(file.c_str(), target.c_str()) == 0) {
    SyncFolder(folder);
    SyncFolder(file.parent_path());
    return true;
  }
  if (errno == EXDEV) return CopyThenRemove(file, target, error);
  error = std::strerror(errno);
  return false;
}

ClaimResult ClaimFileForWork(const std::filesystem::path& file, const ScanFolderLayout& layout, const ClaimMark& mark,
                             std::filesystem::path& target, std::string& error) {
  const std::string name = file.filename().string();
  target = layout.Work() / name;
  FileDescriptor scan_folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FileDescriptor work_folder(::open(layout.Work().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!scan_folder || !work_folder) {
    error = std::strerror(errno);
    return ClaimResult::kNotMoved;
  }
  FileDescriptor checked = OpenRegularFileAt(scan_folder.get(), name, O_RDWR);
  // A file the driver may only read is still taken; its claim is then only
  // missing from its record, as after a full disk.
  if (!checked && (errno == EACCES || errno == EROFS)) checked = OpenRegularFileAt(scan_folder.get(), name, O_RDONLY);
  if (!checked) {
    const int failed = errno;
    error = IsNotARegularFile(failed) ? NotAReceiptReason(failed) : std::strerror(failed);
    return IsNotARegularFile(failed) ? ClaimResult::kNotAReceiptFile : ClaimResult::kNotMoved;
  }
  struct stat file_st, folder_st;
  if (::fstat(checked.get(), &file_st) != 0 || ::fstat(scan_folder.get(), &folder_st) != 0) {
    error = std::strerror(errno);
    return ClaimResult::kNotMoved;
  }
  // A file of another file system is a mount point or a bind mount in the
  // scan folder: nothing a point of sale writes.
  if (file_st.st_dev != folder_st.st_dev) {
    error = "se afla pe alt sistem de fisiere";
    return ClaimResult::kNotAReceiptFile;
  }
  if (mark) mark(checked.get());
  if (!RenameWithoutReplacing(scan_folder.get(), work_folder.get(), name)) {
    error = std::strerror(errno);
    return ClaimResult::kNotMoved;
  }
  struct stat arrived;
  if (::fstatat(work_folder.get(), name.c_str(), &arrived, AT_SYMLINK_NOFOLLOW) != 0 ||
      arrived.st_dev != file_st.st_dev || arrived.st_ino != file_st.st_ino) {
    error = "a fost inlocuit in timpul preluarii";
    TakeBackSwapped(scan_folder.get(), work_folder.get(), name, error);
    return ClaimResult::kSwapped;
  }
  ::fsync(work_folder.get());
  ::fsync(scan_folder.get());
  return ClaimResult::kClaimed;
}

bool AppendCommentToFile(const std::filesystem::path& file, const std::string& text, std::string& error) {
  FileDescriptor out = OpenRegularFile(file, O_WRONLY | O_APPEND);
  if (!out) {
    error = errno == ENOENT ? file.string() + " does not exist"
                            : "cannot append to " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!WriteAll(out.get(), "\n\n" + AsCommentLines(text))) {
    error = "cannot append to " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool FileEndsWithText(const std::filesystem::path& file, const std::string& text) {
  std::string wanted = Trim(text);
  FileDescriptor in = OpenRegularFile(file, O_RDONLY);
  struct stat st;
  if (!in || ::fstat(in.get(), &st) != 0) return false;
  // Room for the wanted text plus trailing blanks; a receipt file can be
  // large, so only its end is read.
  const off_t tail = std::min<off_t>(st.st_size, static_cast<off_t>(wanted.size()) + 4096);
  std::string end(static_cast<size_t>(tail), '\0');
  ssize_t got = ::pread(in.get(), end.data(), end.size(), st.st_size - tail);
  if (got < 0) return false;
  end.resize(static_cast<size_t>(got));
  return EndsWith(TrimRight(end), wanted);
}

std::vector<std::filesystem::path> WorkFiles(const ScanFolderLayout& layout) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(layout.Work(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec) || it->is_symlink(status_ec)) continue;
    if (IsAtomicWriteTemporary(it->path())) continue;
    files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void RemoveWorkTemporaries(const ScanFolderLayout& layout) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(layout.Work(), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code remove_ec;
    if (IsAtomicWriteTemporary(it->path())) std::filesystem::remove(it->path(), remove_ec);
  }
}

bool FileAsInterrupted(const std::filesystem::path& work_file, const ScanFolderLayout& layout, std::string& error) {
  std::filesystem::path target;
  // The comment is written first: once in BonERR, the file must say why.
  return (FileEndsWithText(work_file, kInterruptedComment) ||
          AppendCommentToFile(work_file, kInterruptedComment, error)) &&
         MoveWithoutRecord(work_file, layout.Err(), target, error);
}

}  // namespace tarvo
