#include "receipt/scan_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/atomic_file.h"
#include "common/text.h"
#include "receipt/receipt_record.h"

namespace tarvo {

namespace {

std::string Reason(const std::error_code& ec) { return ec.message(); }

bool CopyThenRemove(const std::filesystem::path& file, const std::filesystem::path& target, std::string& error) {
  std::error_code ec;
  std::filesystem::copy_file(file, target, std::filesystem::copy_options::overwrite_existing, ec);
  if (!ec) std::filesystem::remove(file, ec);
  if (ec) {
    error = Reason(ec);
    return false;
  }
  return true;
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
  bool all = true;
  // One folder in the way must not keep the others from being made: BonWORK
  // alone lets a receipt be taken, BonOK alone lets a printed one leave it.
  for (const auto& folder : {layout.Ok(), layout.Err(), layout.Answer(), layout.Work()}) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec && all) {
      error = folder.string() + " | " + Reason(ec);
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

bool ClaimFileForWork(const std::filesystem::path& file, const ScanFolderLayout& layout,
                      std::filesystem::path& target, std::string& error) {
  target = layout.Work() / file.filename();
  bool moved = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
  if (!moved && errno == EINVAL) {
    // File systems without RENAME_NOREPLACE: link() refuses an existing
    // target just the same.
    moved = ::link(file.c_str(), target.c_str()) == 0 && ::unlink(file.c_str()) == 0;
  }
  if (!moved) {
    error = std::strerror(errno);
    return false;
  }
  SyncFolder(layout.Work());
  SyncFolder(file.parent_path());
  return true;
}

bool AppendCommentToFile(const std::filesystem::path& file, const std::string& text, std::string& error) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    error = file.string() + " does not exist";
    return false;
  }
  std::ofstream out(file, std::ios::binary | std::ios::app);
  if (out) out << "\n\n" << AsCommentLines(text);
  out.flush();
  if (!out) {
    error = "cannot append to " + file.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

bool FileEndsWithText(const std::filesystem::path& file, const std::string& text) {
  std::string wanted = Trim(text);
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  // Room for the wanted text plus trailing blanks; a receipt file can be
  // large, so only its end is read.
  const std::streamoff tail = std::min<std::streamoff>(size, static_cast<std::streamoff>(wanted.size()) + 4096);
  std::string end(static_cast<size_t>(tail), '\0');
  in.seekg(size - tail);
  in.read(end.data(), tail);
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
