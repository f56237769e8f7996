// What a receipt file in BonWORK remembers about its receipt on the device,
// so that a run cut off by a crash, a power cut or a lost link can be
// settled with the device afterwards instead of being guessed at.
//
// The record lives in the work file itself, as comment lines appended after
// the receipt's lines ("#TarvoRecord ..."): every reader of receipt files
// already skips comments, and printing the file again drops them with the
// other comments. Each line says one step; the record is all of them merged
// in order. A line is appended and fsynced before the device command it
// announces is sent, so after any crash the record is at most one step
// behind the device, never ahead of it:
//
//   claimed  the file was taken into BonWORK by this driver (a file
//            without any record line was left there by an older one)
//   begin    before the first line: device serial, the device's last
//            document (slip) number, Z number and day totals, the receipt's
//            total, and whether the file holds one fiscal receipt only
//   opened   the receipt is open: its slip and fiscal numbers
//   paying   before the first payment line
//   closing  every line was taken; before the close command
//   closed   the close command's slip and fiscal numbers
//
// Pure functions over one file; the scan thread is their one user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/amount.h"

namespace tarvo {

inline constexpr const char* kRecordMarker = "#TarvoRecord";

enum class RecordPhase { kClaimed, kBegin, kOpened, kPaying, kClosing, kClosed };

struct ReceiptRecord {
  RecordPhase phase = RecordPhase::kBegin;
  std::string serial;
  int slip_before = 0;  // the device's last document number before the file
  int z_number = 0;     // the device's Z number before the file
  std::vector<Amount> day_payments;  // the day's totals by payment method before the file
  Amount total;
  bool single_receipt = false;  // the file holds one fiscal receipt and nothing else
  std::optional<int> slip;      // the receipt's slip number, once opened
  std::optional<int> fiscal;    // its fiscal receipt number, once opened
};

// True for a record line (compared after trimming, without regard to case).
bool IsRecordLine(const std::string& line);

// The line that announces a step: the fields of the record that the step
// adds (begin: all of the device's figures; opened, closed: the numbers).
std::string RecordLine(const ReceiptRecord& record);

// Appends the record's line for its phase and makes it durable (fsync)
// before returning. A file whose last line has no line end gets one first,
// and the record line says so ("sep=1"), so RemoveRecord can take it away.
// A link in the file's place is refused, never written through.
bool AppendRecord(const std::filesystem::path& file, const ReceiptRecord& record, std::string& error);
// The same through the file's open descriptor (the one the claim checked);
// error holds the bare reason.
bool AppendRecord(int fd, const ReceiptRecord& record, std::string& error);

// The record merged from the file's complete record lines since the last
// claimed or begin line (each run starts the record afresh); none when the
// file has no record line.
std::optional<ReceiptRecord> ReadRecord(const std::filesystem::path& file);

// The lines without the record lines.
std::vector<std::string> WithoutRecordLines(const std::vector<std::string>& lines);

// Moves a work file into folder (as MoveFileInto does) with the record
// taken out, so that it reads byte for byte as it came (plus any reason
// appended to it). The copy without the record appears there whole before
// the work file goes: a crash in between leaves the work file, which is
// settled again. When the copy cannot be written (a full disk) the file is
// moved with its record. A link in the work file's place is never read nor
// moved: that fails.
bool MoveWithoutRecord(const std::filesystem::path& work_file, const std::filesystem::path& folder,
                       std::filesystem::path& target, std::string& error);

}  // namespace tarvo
