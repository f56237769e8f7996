// The simulated device's side of the fiscal-memory export interface: a shared library
// with the four C calls the driver loads (CpdExInitDevice, CpdExFmReport,
// CpdExGetLastStatus, CpdExGetLastStatusBytes). It opens the named port itself, asks the
// simulated device for the signed documents of the period with the device's export
// commands (224 to 226) and writes them into the folder. The calls share one port and
// one status; the driver makes them one at a time, under its device lock.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "host_port.h"

namespace {

using devsim::host::Answer;
using devsim::host::HostPort;

// kOk is the only positive result; every negative value is a failure whose reason is left in
// status for CpdExGetLastStatus.
enum Result : int {
  kOk = 1,
  kPortNotOpened = -100,
  kNoAnswer = -101,
  kNotInitialised = -102,
  kNoPeriod = -103,
  kBadFolder = -104,
  kRefused = -106,
  kWriteFailed = -107,
  kNoZReports = -205,
};

// Guards every global below. Each exported call holds it for its whole run, so a status is never
// read half-written.
std::mutex mutex;
// Null means not initialised: it is set only by a CpdExInitDevice that opened the port, and reset
// by Fail and by a finished export.
std::unique_ptr<HostPort> port;
std::string port_name;
std::string status = "Biblioteca de export a casei de marcat simulate";
std::string status_bytes;

// Every failure path ends here, so it both records the reason and closes the port. After any
// failure, the caller must call CpdExInitDevice again before another export.
int Fail(int result, const std::string& text) {
  status = text;
  port.reset();  // the driver gets its port back whatever happened
  return result;
}

bool Answered(const Answer& answer) { return !answer.nak && !answer.timed_out && answer.checksum_ok; }

// Assumes the port is open. Status bytes are kept only from exchanges that Answered accepts, so
// CpdExGetLastStatusBytes shows the last answer the device really gave.
Answer Ask(int command, const std::string& data) {
  Answer answer = port->Exchange(command, data);
  if (Answered(answer)) status_bytes = answer.status;
  return answer;
}

// Reads the uppercase, even-length hex the device's chunk answers carry, for example "3CFF" gives
// two bytes. An odd length or any other character clears ok, and the loop stops there.
std::string Unhex(const std::string& hex, bool& ok) {
  std::string bytes;
  ok = hex.size() % 2 == 0;
  auto digit = [&ok](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    ok = false;
    return 0;
  };
  for (size_t i = 0; ok && i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(digit(hex[i]) * 16 + digit(hex[i + 1]));
  }
  return bytes;
}

// A month wins over dates, and dates win over Z numbers. For example, month 3 and year 2024 give
// "M,3,2024". When none are given the result is empty, which CpdExFmReport refuses with kNoPeriod.
std::string Period(const char* start, const char* stop, int first_z, int last_z, int month, int year) {
  if (month >= 1 && year >= 0) return "M," + std::to_string(month) + "," + std::to_string(year);
  if (start != nullptr && stop != nullptr) return std::string("D,") + start + "," + stop;
  if (first_z >= 0 && last_z >= 0) return "Z," + std::to_string(first_z) + "," + std::to_string(last_z);
  return "";
}

// One document: its name and size, then its bytes in pieces.
int FetchDocument(int index, const std::string& folder, int& written) {
  Answer info = Ask(225, std::to_string(index));
  if (!Answered(info)) return Fail(kNoAnswer, "Casa de marcat nu raspunde pe portul " + port_name);
  // The device describes a document as P, its file name and its size in bytes.
  if (info.fields.size() != 3 || info.fields[0] != "P") {
    return Fail(kRefused, "Casa de marcat a refuzat documentul " + std::to_string(index));
  }
  const std::string name = info.fields[1];
  // stoul throws on a non-numeric size, and CpdExFmReport's handler turns that into kNoAnswer.
  const size_t size = std::stoul(info.fields[2]);
  std::string der;
  // Each request asks from the number of bytes already received, so the device chooses the piece
  // size. An empty piece is refused, so the loop cannot stall.
  while (der.size() < size) {
    Answer piece = Ask(226, std::to_string(index) + "," + std::to_string(der.size()));
    if (!Answered(piece)) return Fail(kNoAnswer, "Casa de marcat nu raspunde pe portul " + port_name);
    bool ok = piece.fields.size() == 2 && piece.fields[0] == "P" && !piece.fields[1].empty();
    std::string bytes = ok ? Unhex(piece.fields[1], ok) : "";
    if (!ok) return Fail(kRefused, "Raspuns invalid pentru documentul " + name);
    der += bytes;
  }
  // trunc replaces a file of the same name left by an earlier export.
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(der.data(), static_cast<std::streamsize>(der.size()));
  out.close();
  // Tested after close, so a failed flush also counts as a failed write.
  if (!out) return Fail(kWriteFailed, "Fisierul " + folder + "/" + name + " nu poate fi scris");
  ++written;
  return kOk;
}

}  // namespace

extern "C" {

// The port is reset first so that a failed re-initialisation leaves no port open. The baud rate
// and the last two arguments are not used.
int CpdExInitDevice(const char* country, const char* port_text, int /*baud*/, int, int) {
  std::lock_guard lock(mutex);
  port.reset();
  if (country == nullptr || std::strcmp(country, "Romania") != 0) {
    return Fail(kRefused, std::string("Tara necunoscuta: ") + (country ? country : "(nimic)"));
  }
  port_name = port_text ? port_text : "";
  auto opened = std::make_unique<HostPort>(port_name, true);
  if (!opened->ok()) {
    return Fail(kPortNotOpened, "Portul " + port_name + " nu poate fi deschis: " + std::strerror(opened->open_errno()));
  }
  port = std::move(opened);
  try {
    // Command 90 with data "0". The text reports the fifth answer field, or nothing when the
    // answer is shorter.
    Answer answer = Ask(90, "0");
    if (!Answered(answer)) return Fail(kNoAnswer, "Casa de marcat nu raspunde pe portul " + port_name);
    const std::string serial = answer.fields.size() >= 5 ? answer.fields[4] : "";
    status = "Casa de marcat " + serial + " este pregatita pe portul " + port_name;
  } catch (const std::runtime_error& failure) {
    return Fail(kNoAnswer, "Portul " + port_name + ": " + failure.what());
  }
  return kOk;
}

int CpdExFmReport(int /*kind*/, int, int, const char* start, const char* stop, int first_z, int last_z, int month,
                  int year, const char* folder, int) {
  std::lock_guard lock(mutex);
  // This needs a successful CpdExInitDevice since the last CpdExFmReport, because every export
  // closes the port.
  if (!port) return Fail(kNotInitialised, "Casa de marcat nu a fost initializata (CpdExInitDevice)");
  const std::string period = Period(start, stop, first_z, last_z, month, year);
  if (period.empty()) return Fail(kNoPeriod, "Perioada exportului nu este precizata");
  struct stat info;
  // The folder must already exist and be a directory; it is not created.
  if (folder == nullptr || ::stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Fail(kBadFolder, std::string("Folderul exportului nu exista: ") + (folder ? folder : "(nimic)"));
  }
  try {
    Answer prepared = Ask(224, period);
    if (!Answered(prepared)) return Fail(kNoAnswer, "Casa de marcat nu raspunde pe portul " + port_name);
    // E is the device's answer for a period with no Z reports.
    if (prepared.fields[0] == "E") return Fail(kNoZReports, "Nu exista rapoarte Z in perioada ceruta");
    if (prepared.fields[0] != "P" || prepared.fields.size() != 2) {
      return Fail(kRefused, "Casa de marcat a refuzat perioada " + period);
    }
    // The device numbers its documents from 0 to count-1. It puts the Z reports first and the
    // register last, and they are fetched and written in that order.
    const int count = std::stoi(prepared.fields[1]);
    int written = 0;
    for (int index = 0; index < count; ++index) {
      int result = FetchDocument(index, folder, written);
      if (result != kOk) return result;
    }
    // The port is closed on success too, so the driver gets it back.
    port.reset();
    status = "Export terminat: " + std::to_string(written) + " fisiere";
  } catch (const std::exception& failure) {
    return Fail(kNoAnswer, "Portul " + port_name + ": " + failure.what());
  }
  return kOk;
}

// Copies at most size-1 bytes and always terminates the text. It returns 0 without writing when
// the buffer pointer is missing or size is not positive.
int CpdExGetLastStatus(char** text, int size) {
  std::lock_guard lock(mutex);
  if (text == nullptr || *text == nullptr || size <= 0) return 0;
  std::strncpy(*text, status.c_str(), static_cast<size_t>(size) - 1);
  (*text)[size - 1] = '\0';
  return 1;
}

// Copies raw status bytes, at most size of them and without a terminator; bytes past the stored
// status stay untouched.
int CpdExGetLastStatusBytes(unsigned char** bytes, int size) {
  std::lock_guard lock(mutex);
  if (bytes == nullptr || *bytes == nullptr || size <= 0) return 0;
  std::memcpy(*bytes, status_bytes.data(), std::min(status_bytes.size(), static_cast<size_t>(size)));
  return 1;
}

}  // extern "C"
