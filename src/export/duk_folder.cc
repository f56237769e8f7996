/*
 * Builds the DUK folder's paths from the home folder, chooses the Java runtime to start the tool
 * with, and creates the folder and its temp subfolder. EnsureDukFolders makes DUK before DUK/temp
 * and stops at the first failure, so the error names the folder that failed. DukFolderMutex hands
 * out one process-wide mutex, made on its first call.
 */
#include "export/duk_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "config/log.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

bool MakeFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), 0755) == 0) return true;
  struct stat st;
  // A mkdir that fails with EEXIST still succeeds when the path is a directory, so repeated calls
  // pass; a plain file in the way fails.
  return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeOrFail(const fs::path& folder, const char* prefix, std::string& error) {
  if (MakeFolder(folder)) return true;
  error = prefix + folder.string();
  LogError(error);
  return false;
}

}  // namespace

fs::path DukFolder(const fs::path& home) { return home / "DUK"; }

fs::path DukTempFolder(const fs::path& home) { return DukFolder(home) / "temp"; }

fs::path DukIntegratorJar(const fs::path& home) { return DukFolder(home) / "DUKIntegrator.jar"; }

fs::path DukVersionsFile(const fs::path& home) { return home / "duk.ini"; }

fs::path DukJava(const fs::path& home) {
  const fs::path own = DukFolder(home) / "jre" / "bin" / "java";
  struct stat st;
  if (::stat(own.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(own.c_str(), X_OK) == 0) return own;
  return "java";
}

bool EnsureDukFolders(const fs::path& home, std::string& error) {
  return MakeOrFail(DukFolder(home), "Error Creating GeneralDUKFolder:", error) &&
         MakeOrFail(DukTempFolder(home), "Error Creating DUK_Temp_Folder:", error);
}

std::mutex& DukFolderMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace tarvo
