/*
 * Prepares the export folder by deleting and recreating it, and packs files into ZIP archives with
 * libzip. MoveP7bIntoZip and ZipFolder each gather paths, sort them so the entries come in a fixed
 * order, build the entry names, and hand both lists to WriteZip. Only MoveP7bIntoZip then deletes
 * the gathered files, and only after the archive has closed without error.
 */
#include "export/export_files.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace tarvo {

namespace fs = std::filesystem;

bool PrepareExportFolder(const std::string& parent, const std::string& name, std::string& folder,
                         std::string& error) {
  const fs::path path = fs::path(parent) / name;
  folder = path.string();
  std::error_code ec;
  try {
    // This remove_all is the throwing overload, so its failure lands in the catch below; exists
    // with ec treats a path it cannot inspect as absent.
    if (fs::exists(path, ec)) fs::remove_all(path);
    // create_directory returns false with no error when the folder is already there, so only a
    // real error ends here; the is_directory check below turns away anything present that is not a
    // folder.
    if (!fs::create_directory(path, ec) && ec && ec != std::errc::file_exists) {
      error = "Nu s-a putut crea folderul pentru export:\n" + folder;
      return false;
    }
    if (!fs::is_directory(path)) {
      error = "Nu s-a putut crea folderul pentru export:\n" + folder;
      return false;
    }
  } catch (const fs::filesystem_error& failure) {
    error = std::string("Nu s-a putut pregati folderul pentru export:\n") + failure.what();
    return false;
  }
  return true;
}

namespace {

// Writes `files` (stored under their names in `names`) into a new archive at
// zip_path. The files are read only when the archive is closed.
bool WriteZip(const std::vector<fs::path>& files, const std::vector<std::string>& names, const fs::path& zip_path,
              std::string& error) {
  std::error_code ec;
  // Checking the parent first gives a readable message, such as "ZIP:
  // /nonexistent/tarvo-attachments does not exist", instead of libzip's own code.
  if (!fs::is_directory(zip_path.parent_path(), ec)) {
    error = "ZIP: " + zip_path.parent_path().string() + " does not exist";
    return false;
  }
  int code = 0;
  // ZIP_TRUNCATE replaces whatever file is already at zip_path, even one that is not a valid
  // archive.
  zip_t* archive = ::zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (archive == nullptr) {
    zip_error_t reason;
    ::zip_error_init_with_code(&reason, code);
    error = std::string("ZIP: ") + ::zip_error_strerror(&reason);
    ::zip_error_fini(&reason);
    return false;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    zip_source_t* source = ::zip_source_file(archive, files[i].c_str(), 0, -1);
    if (source == nullptr || ::zip_file_add(archive, names[i].c_str(), source, ZIP_FL_OVERWRITE) < 0) {
      // zip_file_add takes the source only when it succeeds, so on failure the source is freed
      // here and the archive is discarded, leaving no partial archive.
      if (source != nullptr) ::zip_source_free(source);
      error = std::string("ZIP: ") + names[i] + ": " + ::zip_strerror(archive);
      ::zip_discard(archive);
      return false;
    }
  }
  // zip_close is where the source files are read and the archive written; on failure the archive
  // stays open and must be discarded.
  if (::zip_close(archive) != 0) {
    error = std::string("ZIP: ") + ::zip_strerror(archive);
    ::zip_discard(archive);
    return false;
  }
  return true;
}

}  // namespace

bool MoveP7bIntoZip(const std::string& folder, const std::string& zip_name, std::string& error) {
  std::error_code ec;
  std::vector<fs::path> files;
  // A missing or unreadable folder leaves the list empty, and WriteZip's parent check then reports
  // it. Subfolders are not entered.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec) && entry.path().extension() == ".p7b") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.filename().string());
  if (!WriteZip(files, names, fs::path(folder) / zip_name, error)) return false;
  // Only once the archive holds them may the files go.
  for (const auto& file : files) {
    // A failing remove stops the loop: earlier files are gone, later ones stay, and all of them
    // are already in the archive.
    if (!fs::remove(file, ec) && ec) {
      error = "ZIP: " + file.string() + ": " + ec.message();
      return false;
    }
  }
  return true;
}

bool ZipFolder(const std::string& folder, const std::string& zip_path, std::string& error) {
  std::error_code ec;
  std::vector<fs::path> files;
  // An iteration error is kept in ec and reported below. Entry names are relative, with forward
  // slashes, such as "extra/note.txt".
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) files.push_back(entry.path());
  }
  if (ec) {
    error = "ZIP: " + folder + ": " + ec.message();
    return false;
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.lexically_relative(folder).generic_string());
  return WriteZip(files, names, zip_path, error);
}

}  // namespace tarvo
