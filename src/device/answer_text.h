// The "[Answer]" block written into answer files, and the clean-up of the
// "#" message lines a failed run appended to a receipt file. Pure functions
// over their arguments; the command is read under the device lock.
#pragma once

#include <string>
#include <string_view>

namespace tarvo {

struct ComandaDatecs;

std::string AnswerText(const ComandaDatecs& command);

// Deletes comment lines ("#...") from a text file, keeping "#WEHANDLEERRORS"
// and, when keep_prefix is given, the comment lines that begin with it.
// Always succeeds; error is set when the file could not be read or written
// (a link in the file's place is not read). The cleaned file keeps the
// original's mode and group.
bool RemoveMessagesFromFile(const std::string& file_name, std::string& error, std::string_view keep_prefix = {});

}  // namespace tarvo
