/*
 * Builds the answer block from a command's visible outputs, and rewrites a text file without its
 * "#" message lines. The file is read through a descriptor opened as a regular file. Its fstat
 * supplies the mode and group that the atomic rewrite reuses.
 */
#include "device/answer_text.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "common/atomic_file.h"
#include "common/open_no_follow.h"
#include "common/text.h"
#include "device/catalogue.h"

namespace tarvo {

namespace {
void AppendVisibleOutputs(const ComandaDatecs& command, std::string& text) {
  for (const auto& output : command.outputs.Parameters()) {
    if (!output.hidden_from_answer) text += output.name + "=" + output.value + "\n";
  }
}
}  // namespace

std::string AnswerText(const ComandaDatecs& command) {
  std::string text = "[Answer]\nCommandName=" + command.name + "\n";
  AppendVisibleOutputs(command, text);
  // Only the linked command's visible outputs follow, after one blank line; its own name is not
  // written.
  if (command.LinkedCommand != nullptr) {
    text += "\n";
    AppendVisibleOutputs(*command.LinkedCommand, text);
  }
  return text;
}

bool RemoveMessagesFromFile(const std::string& file_name, std::string& error, std::string_view keep_prefix) {
  std::string bytes;
  std::string read_error;
  FileDescriptor file = OpenRegularFile(file_name, O_RDONLY);
  struct stat st;
  if (!file || ::fstat(file.get(), &st) != 0 || !ReadAll(file.get(), bytes, read_error)) {
    error = "RemoveMessagesFromFile | cannot open " + file_name;
    // The result is true even here, so the caller learns of the failure only from error.
    return true;
  }
  // Lines are kept trimmed and joined with CR LF.
  std::vector<std::string> kept;
  bool deleted = false;
  for (const auto& raw : SplitLines(bytes)) {
    std::string line = Trim(raw);
    const bool kept_comment = !keep_prefix.empty() && StartsWith(line, keep_prefix);
    // The marker is compared in upper case, so "#WeHandleErrors" survives. Blank lines are kept at
    // this step, and only the final Trim drops those at the ends.
    if (!line.empty() && line[0] == '#' && ToUpperAscii(line) != "#WEHANDLEERRORS" && !kept_comment) {
      deleted = true;
      continue;
    }
    kept.push_back(line);
  }
  // When nothing was removed, the file is left byte for byte, untrimmed, and nothing is written.
  if (!deleted) return true;
  std::string text;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += kept[i];
  }
  // The joined text is trimmed, so blank lines left at the end after deleted messages go. The mask
  // mode & 0777 keeps only the permission bits of st_mode.
  std::string write_error;
  // The cleaned file is the same file to its readers: its mode and group.
  if (!WriteFileAtomically(file_name, Trim(text), st.st_mode & 0777, st.st_gid, write_error)) {
    error = "RemoveMessagesFromFile | " + write_error;
  }
  return true;
}

}  // namespace tarvo
