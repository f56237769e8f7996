// Any destination.txt and subject.txt a mail folder can hold (written by the
// program, or by hand in any encoding): the message is built or refused with
// a text, and nothing in them can end a header line, start another header or
// cut an envelope address short. Input: destination.txt, a NUL, subject.txt.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_home.h"
#include "mail/mail_message.h"
#include "mail/smtp_client.h"

namespace {

namespace fs = std::filesystem;

// No NUL, and no line break but the folding of a long header: CR LF followed
// by a blank, which continues the same header.
bool Clean(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') return false;  // a bare LF, or the LF of a CR LF taken below
    if (text[i] != '\r') continue;
    if (i + 2 >= text.size() || text[i + 1] != '\n' || (text[i + 2] != ' ' && text[i + 2] != '\t')) return false;
    i += 2;
  }
  return true;
}

bool OneLine(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos; }

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path folder = [] {
    tarvo::UseThrowawayHome();
    fs::path mail = tarvo::ProgramHome() / "Mail" / "OutBox" / "Z_000001";
    fs::create_directories(mail);
    return mail;
  }();
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  WriteFile(folder / "destination.txt", input.substr(0, split));
  WriteFile(folder / "subject.txt", split == std::string::npos ? "" : input.substr(split + 1));

  tarvo::SmtpClient client;
  tarvo::MailMessage message(client);
  message.SetSender("rapoarte@magazin-demo.ro", std::time(nullptr));
  std::string error;
  const bool destinations = tarvo::AddDestinationsToMessage(folder, message, error);
  if (!destinations && error.empty()) std::abort();
  error.clear();
  if (!tarvo::AddSubjectToMessage(folder, message, error)) std::abort();  // the file is there
  message.Apply();
  for (const auto& line : message.HeaderLines()) {
    if (!Clean(line)) std::abort();
  }
  for (const auto& address : message.Recipients()) {
    if (address.empty() || !OneLine(address) || address.find_first_of("<>") != std::string::npos) std::abort();
  }
  return 0;
}
