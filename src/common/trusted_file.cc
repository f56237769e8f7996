/*
 * Resolves a path as the kernel would, one name at a time from the root, with a queue of names to
 * visit and a list of folders already verified. Each link is read and its target's names are put
 * in front of the rest; every name is lstat-ed under verified folders only, so no step passes an
 * unchecked link.
 */
#include "common/trusted_file.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

namespace tarvo {

namespace {

// The kernel's own limit on the links of one lookup.
constexpr int kMaxLinks = 40;

std::deque<std::string> Names(const std::string& path) {
  std::deque<std::string> names;
  size_t start = 0;
  // The <= scans an empty path, or one ending in a slash, once more; empty and "." names are
  // dropped, so "//a/./b/" gives a, b.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string name = path.substr(start, slash - start);
    if (!name.empty() && name != ".") names.push_back(std::move(name));
    start = slash + 1;
  }
  return names;
}

std::string PathOf(const std::vector<std::string>& folders, const std::string& name) {
  std::string path;
  for (const auto& folder : folders) path += "/" + folder;
  return path + "/" + name;
}

bool OwnedByTrustedUser(const struct stat& st) { return st.st_uid == 0 || st.st_uid == ::geteuid(); }

bool WritableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string SystemProblem(const std::string& where) { return where + ": " + std::strerror(errno); }

std::string OwnerProblem(const std::string& where, const struct stat& st) {
  return where + " apartine utilizatorului " + std::to_string(st.st_uid) +
         ", nu lui root sau utilizatorului programului";
}

// A folder on the way, empty when it passes.
std::string FolderProblem(const std::string& where, const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return where + " nu este un folder";
  if (!OwnedByTrustedUser(st)) return OwnerProblem(where, st);
  // A sticky folder such as /tmp may be writable by others, since they cannot rename or remove
  // entries they do not own.
  if (WritableByOthers(st) && (st.st_mode & S_ISVTX) == 0) {
    return "folderul " + where + " poate fi scris si de alti utilizatori";
  }
  return "";
}

bool ReadLink(const std::string& link, std::string& target, std::string& reason) {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  // A target that fills the whole buffer may have been cut short, so it is refused.
  if (length < 0 || static_cast<size_t>(length) >= sizeof buffer) {
    reason = SystemProblem(link);
    return false;
  }
  target.assign(buffer, static_cast<size_t>(length));
  return true;
}

}  // namespace

bool CheckTrustedFile(const std::string& path, std::string& resolved, std::string& reason) {
  std::deque<std::string> pending;
  if (path.empty() || path[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      reason = SystemProblem("folderul curent");
      return false;
    }
    pending = Names(cwd);
  }
  for (auto& name : Names(path)) pending.push_back(std::move(name));

  struct stat st;
  if (::lstat("/", &st) != 0) {
    reason = SystemProblem("/");
    return false;
  }
  reason = FolderProblem("/", st);
  if (!reason.empty()) return false;

  std::vector<std::string> folders;  // checked, each a real folder (no link)
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.front());
    pending.pop_front();
    // ".." drops the last verified folder, so it works on the resolved path rather than the text;
    // at the root it stays there.
    if (name == "..") {
      if (!folders.empty()) folders.pop_back();
      continue;
    }
    const std::string here = PathOf(folders, name);
    if (::lstat(here.c_str(), &st) != 0) {
      reason = SystemProblem(here);
      return false;
    }
    if (!OwnedByTrustedUser(st)) {
      reason = OwnerProblem(here, st);
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      std::string target;
      if (++links > kMaxLinks) {
        reason = here + ": prea multe legaturi simbolice";
        return false;
      }
      if (!ReadLink(here, target, reason)) return false;
      // An absolute target restarts from the root; a relative one resolves in the folder holding
      // the link.
      if (!target.empty() && target[0] == '/') folders.clear();
      std::deque<std::string> spliced = Names(target);
      // Spliced ahead of the rest: a link x -> b/c followed by d gives b, c, d.
      pending.insert(pending.begin(), spliced.begin(), spliced.end());
      continue;
    }
    // A name with more to follow is a folder passed through; only the last is held to the file
    // rule.
    if (!pending.empty()) {
      reason = FolderProblem(here, st);
      if (!reason.empty()) return false;
      folders.push_back(name);
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      reason = here + " nu este un fisier obisnuit";
      return false;
    }
    if (WritableByOthers(st)) {
      reason = "fisierul " + here + " poate fi scris si de alti utilizatori";
      return false;
    }
    resolved = here;
    return true;
  }
  // Reached when no name remains, as for "/" or a path made only of slashes and dots.
  reason = "calea nu numeste un fisier";
  return false;
}

}  // namespace tarvo
