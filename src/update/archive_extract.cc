/*
 * Unpacks an archive into a folder with libarchive in two passes. The first read walks every
 * header through CheckEntry and refuses the whole archive at the first path or link that leaves
 * the folder, before anything is written. The second pass reopens the file and rewrites each
 * entry's path and hard-link target under the folder's canonical path. It then streams the data
 * through a disk writer with libarchive's own no-dot-dot and symlink guards. ForEachEntry drives
 * both passes and OpenArchive sets up each reader; every failure fills `error` and returns false.
 */
#include "update/archive_extract.h"

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <memory>

namespace tarvo {

namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Enables every format and filter libarchive knows, then opens the file with 64 KiB read blocks;
// on failure the message carries libarchive's reason.
bool OpenArchive(ReadArchive& reader, const std::filesystem::path& file, std::string& error) {
  archive_read_support_format_all(reader.get());
  archive_read_support_filter_all(reader.get());
  if (archive_read_open_filename(reader.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    error = "Arhiva nu poate fi deschisa " + file.string() + ": " + archive_error_string(reader.get());
    return false;
  }
  return true;
}

// Calls `fn` for every entry; false at a broken header or when fn refuses.
bool ForEachEntry(archive* reader, const std::function<bool(archive_entry*)>& fn, std::string& error) {
  while (true) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader, &entry);
    if (status == ARCHIVE_EOF) return true;
    // Only statuses below ARCHIVE_WARN (failed or fatal) end the walk; an entry read with a
    // warning is still handed to fn.
    if (status < ARCHIVE_WARN) {
      error = std::string("Antet de arhiva stricat: ") + archive_error_string(reader);
      return false;
    }
    if (!fn(entry)) return false;
  }
}

// Checks the stored path first, then a symbolic-link target read from the link's own folder, then
// a hard-link target; a null pathname is checked as the empty string and so refused.
bool CheckEntry(archive_entry* entry, std::string& error) {
  const char* name = archive_entry_pathname(entry);
  std::string path = name == nullptr ? "" : name;
  if (!ArchivePathStaysInside(path)) {
    error = "Intrare refuzata (iese din folder): " + path;
    return false;
  }
  const char* symlink = archive_entry_symlink(entry);
  if (symlink != nullptr && !ArchiveLinkStaysInside(path, symlink)) {
    error = "Legatura refuzata (iese din folder): " + path + " -> " + symlink;
    return false;
  }
  const char* hardlink = archive_entry_hardlink(entry);
  // A hard-link target names another stored entry, so it is judged like a stored path from the
  // folder's root, not relative to the link.
  if (hardlink != nullptr && !ArchivePathStaysInside(hardlink)) {
    error = "Legatura refuzata (iese din folder): " + path + " -> " + hardlink;
    return false;
  }
  return true;
}

// Copies the entry block by block, writing each block at the offset the reader reported; a warning
// from either side is passed over.
bool CopyData(archive* reader, archive* writer, std::string& error) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  while (true) {
    int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return true;
    if (status < ARCHIVE_WARN) {
      error = std::string("Eroare la citirea arhivei: ") + archive_error_string(reader);
      return false;
    }
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) {
      error = std::string("Eroare la scriere: ") + archive_error_string(writer);
      return false;
    }
  }
}

}  // namespace

// Empty or absolute paths are refused, then every component is compared whole, so "a/../b" is
// refused even though it resolves inside, while "a/..b" passes because "..b" is not "..".
bool ArchivePathStaysInside(const std::string& path) {
  if (path.empty() || path[0] == '/') return false;
  for (const auto& part : std::filesystem::path(path)) {
    if (part == "..") return false;
  }
  return true;
}

// Counts depth along the link's folder joined with the target: ".." climbs one, "." and empty
// components count nothing, anything else descends. For link "lib/out" and target "../../evil.txt"
// the walk lib 1, .. 0, .. -1 refuses; "jre/bin/java2" to "java" ends at depth 3 and passes.
bool ArchiveLinkStaysInside(const std::string& link_path, const std::string& target) {
  if (target.empty() || target[0] == '/') return false;
  std::filesystem::path resolved = std::filesystem::path(link_path).parent_path() / target;
  int depth = 0;
  for (const auto& part : resolved) {
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (part != "." && !part.empty()) {
      ++depth;
    }
  }
  return true;
}

bool ExtractArchive(const std::filesystem::path& archive_file, const std::filesystem::path& destination,
                    std::string& error) {
  // First every header, so that a refused entry leaves nothing half-written.
  {
    // The checking reader lives only in this block, so it is freed before the second reader opens
    // the same file.
    ReadArchive reader(archive_read_new(), archive_read_free);
    if (!OpenArchive(reader, archive_file, error)) return false;
    if (!ForEachEntry(reader.get(), [&](archive_entry* entry) { return CheckEntry(entry, error); }, error)) {
      return false;
    }
  }
  std::error_code ec;
  // canonical fails when the destination does not exist, so the folder must already be there;
  // every entry path is joined onto this resolved path.
  std::filesystem::path folder = std::filesystem::canonical(destination, ec);
  if (ec) {
    error = "Folderul " + destination.string() + " nu exista: " + ec.message();
    return false;
  }
  ReadArchive reader(archive_read_new(), archive_read_free);
  if (!OpenArchive(reader, archive_file, error)) return false;
  WriteArchive writer(archive_write_disk_new(), archive_write_free);
  // The entries' paths are made absolute below (checked above); libarchive
  // still refuses ".." and writing through a link already on disk, which it
  // checks from the root, hence the folder's canonical path.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  archive_write_disk_set_standard_lookup(writer.get());
  // Each pathname is replaced by folder/inside before write_header, and a hard-link target is
  // rebased the same way so it points at the extracted copy; symlink targets are left as stored.
  bool done = ForEachEntry(reader.get(), [&](archive_entry* entry) {
    std::string inside = archive_entry_pathname(entry);
    archive_entry_set_pathname(entry, (folder / inside).c_str());
    if (const char* hardlink = archive_entry_hardlink(entry)) {
      archive_entry_set_hardlink(entry, (folder / hardlink).c_str());
    }
    if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) {
      error = "Eroare la extragerea " + inside + ": " + archive_error_string(writer.get());
      return false;
    }
    // Entries without data (folders, links, empty files) skip the copy, but finish_entry still
    // runs for them.
    if (archive_entry_size(entry) > 0 && !CopyData(reader.get(), writer.get(), error)) return false;
    if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) {
      error = "Eroare la extragerea " + inside + ": " + archive_error_string(writer.get());
      return false;
    }
    return true;
  }, error);
  // The close is checked only after a complete walk, so on a failed walk `error` keeps the first
  // failure's message.
  if (done && archive_write_close(writer.get()) < ARCHIVE_WARN) {
    error = std::string("Eroare la scriere: ") + archive_error_string(writer.get());
    return false;
  }
  return done;
}

}  // namespace tarvo
