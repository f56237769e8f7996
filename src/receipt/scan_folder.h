// The scan folder and the sub-folders a receipt file passes through:
//
//   scan folder --claim--> BonWORK --> BonOK (printed, answer in BonANSWER)
//                                  \-> BonERR (failed, reason appended)
//
// A file is renamed into BonWORK before its first line goes to the device,
// so a failure after the device closed the receipt can never print the same
// file again from the scan folder. Whatever is still in BonWORK when the
// scan loop starts was cut off mid-print (a crash, a power loss): the scan
// loop settles it with the device (receipt_settlement.h); only a file the
// device's answers cannot account for goes to BonERR with a comment asking
// the operator to check the last receipt.
//
// Others write into the scan folder: a file is claimed through a descriptor
// opened without following links and checked to be a plain file of the scan
// folder's own file system, and every later open of a work file refuses a
// link, so a link swapped in for a receipt never leads the driver to read,
// write or file away a file elsewhere.
//
// What the driver makes in this tree is for the point of sale, through the
// scan folder's group, and nobody else: folders it makes get kScanFolderMode
// and the scan folder's group, files it writes kScanFileMode and the group
// of their folder (a copy of a receipt file never more than the original's
// mode). A renamed file keeps its mode.
//
// Pure functions over the file system; the scan thread is their one user.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarvo {

inline constexpr mode_t kScanFileMode = 0640;
inline constexpr mode_t kScanFolderMode = 0750;

inline constexpr const char* kInterruptedComment =
    "#Bonul a fost intrerupt in timpul printarii. Verificati ultimul bon tiparit inainte de a-l trimite din "
    "nou.";

struct ScanFolderLayout {
  std::filesystem::path scan;

  std::filesystem::path Ok() const { return scan / "BonOK"; }
  std::filesystem::path Err() const { return scan / "BonERR"; }
  std::filesystem::path Answer() const { return scan / "BonANSWER"; }
  std::filesystem::path Work() const { return scan / "BonWORK"; }
};

// Creates the scan folder and the four sub-folders where they are missing
// (at start, and again whenever someone deleted them while the driver runs);
// false with the first folder that cannot be made and why.
bool EnsureScanSubfolders(const ScanFolderLayout& layout, std::string& error);

// Removes the copies a file of this name left in BonERR, BonOK and BonANSWER
// from an earlier run, so the folders always describe the latest one.
void RemoveOldCopies(const ScanFolderLayout& layout, const std::string& file_name);

// Renames file into folder under its own name, replacing a file already
// there; target gets the new path even on failure (for the report). A folder
// on another file system is reached by copy (never through a link) and
// delete.
bool MoveFileInto(const std::filesystem::path& file, const std::filesystem::path& folder,
                  std::filesystem::path& target, std::string& error);

enum class ClaimResult {
  kClaimed,
  // A link, a folder, a pipe or a device, or a file of another file system:
  // not a receipt file. It is left where it is, untouched.
  kNotAReceiptFile,
  // It could not be opened or renamed (it vanished, or a file of its name
  // waits in BonWORK); it waits in the scan folder.
  kNotMoved,
  // Something else took its place between the check and the rename; what
  // reached BonWORK was taken out again (a link removed, anything else put
  // back).
  kSwapped,
};

// Runs on the checked file's descriptor just before the rename: the claim's
// record goes through it (receipt_record.h), never through the name.
using ClaimMark = std::function<void(int fd)>;

// Takes a file out of the scan folder into BonWORK in one rename, by the two
// folders' descriptors, after checking what the name opens. It never
// replaces a file already in BonWORK (one kept there after a failed move).
// target gets the work file's path whatever the result, error the reason.
ClaimResult ClaimFileForWork(const std::filesystem::path& file, const ScanFolderLayout& layout, const ClaimMark& mark,
                             std::filesystem::path& target, std::string& error);

// The text as comment lines: every line gets its "#" unless it has one, so
// that printing the file again drops all of it (an error text may span
// lines that do not start with "#").
std::string AsCommentLines(const std::string& text);

// Appends the comment lines "\n\n#..." to the end of an existing receipt file
// (each line of text gets its "#" unless it has one), as the receipt run does
// for a failing line, so a second run of the same file removes them again.
// A link in the file's place is refused, never written through.
bool AppendCommentToFile(const std::filesystem::path& file, const std::string& text, std::string& error);

// True when the file, ignoring blanks at its end, already ends with text
// (ignoring blanks around it). A link in the file's place is not read.
bool FileEndsWithText(const std::filesystem::path& file, const std::string& text);

// The receipt files in BonWORK, by name: files a run was cut off from (or
// that wait to be printed again after settling). Folders, links and the
// temporaries of a replacement cut off by a crash are not among them.
std::vector<std::filesystem::path> WorkFiles(const ScanFolderLayout& layout);

// Removes what replacements cut off by a crash left in BonWORK (see
// WorkFiles); only while nothing writes there.
void RemoveWorkTemporaries(const ScanFolderLayout& layout);

// Files a work file the device's answers cannot account for in BonERR with
// kInterruptedComment appended (once). On failure it stays in BonWORK.
bool FileAsInterrupted(const std::filesystem::path& work_file, const ScanFolderLayout& layout, std::string& error);

}  // namespace tarvo
