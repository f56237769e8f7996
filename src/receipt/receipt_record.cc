/*
 * Keeps a receipt work file's progress as marker lines appended to the file, and reads that
 * progress back. AppendRecord formats one step with RecordLine, puts it on a line of its own and
 * fsyncs it. ReadRecord parses each complete marker line with MergeLine and starts again at each
 * claimed or begin line, so the last run's steps merge into one ReceiptRecord. MoveWithoutRecord
 * strips those lines again and undoes any line end that AppendRecord added. Phase names are
 * written and parsed through one table whose order is the enum's.
 */
#include "receipt/receipt_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/atomic_file.h"
#include "common/file_group.h"
#include "common/open_no_follow.h"
#include "common/text.h"
#include "receipt/receipt_file.h"
#include "receipt/scan_folder.h"

namespace tarvo {

namespace {

constexpr const char* kSeparatorAdded = "sep=1";
// Indexed by the RecordPhase value, so its order must match the enum's; PhaseNamed and RecordLine
// both rely on that.
constexpr const char* kPhaseNames[] = {"claimed", "begin", "opened", "paying", "closing", "closed"};

// Exact, case-sensitive match against the six names; any other text, such as "sold", gives none
// and so rejects its line.
std::optional<RecordPhase> PhaseNamed(const std::string& name) {
  for (int i = 0; i < 6; ++i) {
    if (name == kPhaseNames[i]) return static_cast<RecordPhase>(i);
  }
  return std::nullopt;
}

// Amounts in order, joined by '/', each with two decimals; an empty list gives an empty text.
std::string JoinAmounts(const std::vector<Amount>& amounts) {
  std::string text;
  for (const auto& amount : amounts) text += (text.empty() ? "" : "/") + amount.TwoDecimals();
  return text;
}

bool ReadInt(const std::string& text, int& value) { return ParseInt32(text, value); }

// One line's fields merged into the record; false for a line that does not
// parse (a torn write), which is then ignored as a whole.
bool MergeLine(const std::string& line, ReceiptRecord& record, bool& starts) {
  // Callers pass only lines that IsRecordLine accepted, so after trimming the line starts with the
  // marker in some case, and cutting the marker's length leaves just the words.
  std::vector<std::string> words = Split(Trim(line).substr(std::string(kRecordMarker).size()), ' ');
  // Fields go into a copy, so a line rejected halfway leaves the record as it was.
  ReceiptRecord merged = record;
  std::optional<RecordPhase> phase;
  for (const auto& word : words) {
    if (word.empty()) continue;
    size_t equals = word.find('=');
    if (equals == std::string::npos) return false;
    std::string key = word.substr(0, equals), value = word.substr(equals + 1);
    int number = 0;
    if (key == "phase") {
      phase = PhaseNamed(value);
      if (!phase) return false;
    } else if (key == "serial") {
      merged.serial = value;
    } else if (key == "total") {
      if (!Amount::Parse(value, merged.total)) return false;
    } else if (key == "pay") {
      merged.day_payments.clear();
      for (const auto& part : Split(value, '/')) {
        Amount amount;
        if (!Amount::Parse(part, amount)) return false;
        merged.day_payments.push_back(amount);
      }
    } else if (key == "sep") {
      continue;
    } else if (key == "kind") {
      merged.single_receipt = value == "receipt";
    } else if (!ReadInt(value, number)) {
      return false;
    } else if (key == "before") {
      merged.slip_before = number;
    } else if (key == "z") {
      merged.z_number = number;
    } else if (key == "slip") {
      merged.slip = number;
    } else if (key == "fiscal") {
      merged.fiscal = number;
    }
  }
  if (!phase) return false;
  // Claimed and begin open a new run; ReadRecord uses this to start from an empty record.
  starts = *phase == RecordPhase::kBegin || *phase == RecordPhase::kClaimed;
  merged.phase = *phase;
  record = merged;
  return true;
}

}  // namespace

bool IsRecordLine(const std::string& line) {
  return StartsWith(ToUpperAscii(Trim(line)), ToUpperAscii(kRecordMarker));
}

std::string RecordLine(const ReceiptRecord& record) {
  std::string line = std::string(kRecordMarker) + " phase=" + kPhaseNames[static_cast<int>(record.phase)];
  // Only begin carries the device's figures, and only opened and closed carry the numbers, each
  // when set; every other phase writes just its name, so a reader keeps earlier fields by merging.
  switch (record.phase) {
    case RecordPhase::kBegin:
      line += " serial=" + (record.serial.empty() ? std::string("-") : record.serial) +
              " before=" + std::to_string(record.slip_before) + " z=" + std::to_string(record.z_number) +
              " pay=" + JoinAmounts(record.day_payments) + " total=" + record.total.TwoDecimals() +
              " kind=" + (record.single_receipt ? "receipt" : "other");
      break;
    case RecordPhase::kOpened:
    case RecordPhase::kClosed:
      if (record.slip) line += " slip=" + std::to_string(*record.slip);
      if (record.fiscal) line += " fiscal=" + std::to_string(*record.fiscal);
      break;
    default:
      break;
  }
  return line;
}

bool AppendRecord(int fd, const ReceiptRecord& record, std::string& error) {
  // The record starts on a line of its own even when the file's last line
  // has no line end.
  char last = '\n';
  // lseek also moves the offset to the end; a failure leaves size negative, and the error then
  // reports lseek's errno.
  off_t size = ::lseek(fd, 0, SEEK_END);
  // A last byte that cannot be read is taken as a line end.
  if (size > 0 && ::pread(fd, &last, 1, size - 1) != 1) last = '\n';
  // A file ending mid-line gets the CRLF first and a tagged line, e.g. "...;;;;" becomes
  // "...;;;;\r\n#TarvoRecord phase=claimed sep=1\r\n".
  std::string text = last == '\n' ? RecordLine(record) + "\r\n" : "\r\n" + RecordLine(record) + " " + kSeparatorAdded + "\r\n";
  if (size >= 0 && WriteAll(fd, text) && ::fsync(fd) == 0) return true;
  error = std::strerror(errno);
  return false;
}

bool AppendRecord(const std::filesystem::path& file, const ReceiptRecord& record, std::string& error) {
  FileDescriptor fd = OpenRegularFile(file, O_RDWR | O_APPEND);
  if (!fd || !AppendRecord(fd.get(), record, error)) {
    // A failed open leaves error unset, so the open's errno is reported instead; either way the
    // path comes first.
    error = file.string() + ": " + (fd ? error : std::strerror(errno));
    return false;
  }
  return true;
}

std::optional<ReceiptRecord> ReadRecord(const std::filesystem::path& file) {
  std::string text, error;
  if (!ReadReceiptText(file.string(), text, error)) return std::nullopt;
  ReceiptRecord record;
  bool any = false;
  std::vector<std::string> lines = SplitLines(text);
  // A line without its line end may be torn: only complete lines count.
  if (!text.empty() && text.back() != '\n' && !lines.empty()) lines.pop_back();
  for (const auto& line : lines) {
    if (!IsRecordLine(line)) continue;
    ReceiptRecord merged = record;
    bool starts = false;
    if (!MergeLine(line, merged, starts)) continue;
    // A claimed or begin line is merged again into an empty record, so nothing from an earlier run
    // survives; the second parse cannot fail because the first one succeeded on the same line.
    if (starts) {
      merged = ReceiptRecord{};
      MergeLine(line, merged, starts);
    }
    record = merged;
    any = true;
  }
  // Only lines that merged count: a file whose marker lines all failed reads as having no record.
  if (!any) return std::nullopt;
  return record;
}

std::vector<std::string> WithoutRecordLines(const std::vector<std::string>& lines) {
  std::vector<std::string> kept;
  for (const auto& line : lines) {
    if (!IsRecordLine(line)) kept.push_back(line);
  }
  return kept;
}

bool MoveWithoutRecord(const std::filesystem::path& work_file, const std::filesystem::path& folder,
                       std::filesystem::path& target, std::string& error) {
  // target is set before any check, so the caller has the intended name even when this fails.
  target = folder / work_file.filename();
  // Read through a descriptor that refuses a link: whatever was swapped in
  // for the work file, only the work file's own bytes are ever filed.
  FileDescriptor file = OpenRegularFile(work_file, O_RDONLY);
  struct stat st;
  std::string bytes;
  if (!file || ::fstat(file.get(), &st) != 0) {
    error = work_file.string() + ": " + std::strerror(errno);
    return false;
  }
  if (!ReadAll(file.get(), bytes, error)) return false;
  std::string kept;
  bool removed = false;
  // Lines are cut after each '\n' and keep their own line end; a last line without one is kept as
  // it is.
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    std::string line = bytes.substr(start, end - start);
    start = end;
    if (!IsRecordLine(line)) {
      kept += line;
      continue;
    }
    removed = true;
    // A sep line's added CRLF is the last two bytes kept so far: dropping them restores the
    // unterminated last line, e.g. "...;;;;\r\n" back to "...;;;;".
    if (Contains(line, std::string(" ") + kSeparatorAdded) && EndsWith(kept, "\r\n")) kept.resize(kept.size() - 2);
  }
  // A disk too full for the copy still takes a rename: the file goes with
  // its record, comment lines every reader skips. The copy is never
  // readable by more people than the original.
  if (!removed || !WriteFileAtomically(target, kept, st.st_mode & kScanFileMode, GroupOf(folder), error)) {
    return MoveFileInto(work_file, folder, target, error);
  }
  std::error_code ec;
  // The work file goes only after the copy is written whole, and its folder is synced so that the
  // removal is durable.
  std::filesystem::remove(work_file, ec);
  SyncFolder(work_file.parent_path());
  return true;
}

}  // namespace tarvo
