// The files the scan loop writes for a printed receipt: the answer file in
// BonANSWER (what the point-of-sale program reads back: the last command's
// answer, the receipt numbers, the device serial and the coming Z number) and
// the ".out" copy of the printed lines with their headers filled in, written
// while the marker "SellText.ini" is in the scan folder.
//
// Both are UTF-8 with CR LF line ends, replaced atomically. Pure functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

struct ComandaDatecs;

struct AnswerFileFacts {
  // The "[Answer]" block of the last successful command; empty when none.
  std::string answer_block;
  // Set only when that command closed the fiscal receipt (56): its
  // Allreceipt and FiscReceipt answers.
  std::optional<std::string> slip_number;
  std::optional<std::string> fiscal_number;
  std::string device_serial;
  // The Number answer of "64," (the last Z), or none when the query failed.
  std::optional<std::string> last_z_number;
};

// Gathers what the answer file says about the last command (null: none).
AnswerFileFacts AnswerFactsFor(const ComandaDatecs* last_command);

// The same for a receipt the device closed while nobody heard its answer:
// the close command's answer as the device gave it for these numbers.
AnswerFileFacts AnswerFactsForClosedReceipt(int slip_number, int fiscal_number);

std::string AnswerFileText(const AnswerFileFacts& facts);

// Replaces the answer file in the folder; kScanFileMode and the folder's
// group (scan_folder.h).
bool WriteAnswerFile(const std::filesystem::path& answer_folder, const std::string& input_name,
                     const AnswerFileFacts& facts, std::string& error);

// Every line with ",______,_,__;" replaced by ",001111,<d>,Ok;", d being the
// line's number from 1 modulo 10.
std::string OutFileText(const std::vector<std::string>& lines);

// "x.bon" -> scan/"x.out". Empty for an input that already is a ".out" file:
// writing it would put the printed receipt back into the scan folder under
// its own name.
std::filesystem::path OutFilePath(const std::filesystem::path& scan_folder, const std::string& input_name);

// Reads the printed file and writes its ".out" copy into the scan folder
// (kScanFileMode, the folder's group).
bool WriteOutFile(const std::filesystem::path& printed_file, const std::filesystem::path& scan_folder,
                  std::string& error);

}  // namespace tarvo
