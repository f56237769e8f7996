// Reading whole files, and the one rule by which the program takes a text
// file's bytes as UTF-8. Safe from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace tarvo {

// The file's bytes; false with the system's reason when it cannot be read.
bool ReadFileBytes(const std::filesystem::path& path, std::string& bytes, std::string& error);

// A byte-order mark selects UTF-8 or UTF-16; without one, valid UTF-8 is
// taken as it is and anything else as Windows-1250.
std::string TextBytesToUtf8(const std::string& bytes);

}  // namespace tarvo
