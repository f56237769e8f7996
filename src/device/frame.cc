#include "device/frame.h"

#include <atomic>

#include "common/codepage.h"
#include "device/catalogue.h"
#include "device/command_builder.h"
#include "device/serial_port.h"

namespace tarvo {

const char* const kFifoHint = " - Atentie! USE FIFO trebuie BIFAT la COM in Device Manager";

namespace {
std::atomic<int> sequence{kFirstSequence};

unsigned Sum(std::string_view bytes) {
  unsigned sum = 0;
  for (unsigned char c : bytes) sum += c;
  return sum;
}
}  // namespace

int CurrentSequence() { return sequence.load(); }

void AdvanceSequence() {
  int current = sequence.load();
  int next;
  do {
    next = current + 1 >= 0xFF ? kFirstSequence : current + 1;
  } while (!sequence.compare_exchange_weak(current, next));
}

void SetSequenceForTest(int value) { sequence.store(value); }

std::string EncodeChecksum(std::string_view summed_bytes) {
  unsigned sum = Sum(summed_bytes) & 0xFFFF;
  std::string bcc(4, '\0');
  for (int i = 0; i < 4; ++i) bcc[i] = static_cast<char>(0x30 + ((sum >> (12 - 4 * i)) & 0xF));
  return bcc;
}

std::string BuildRequestFrame(int code, std::string_view data, int seq) {
  std::string frame;
  frame.reserve(data.size() + 10);
  frame += kPreamble;
  frame += static_cast<char>((0x20 + 4 + data.size()) & 0xFF);
  frame += static_cast<char>(seq);
  frame += static_cast<char>(code & 0xFF);
  frame += data;
  frame += kPostamble;
  frame += EncodeChecksum(std::string_view(frame).substr(1));
  frame += kEtx;
  return frame;
}

std::string RequestData(const ComandaDatecs& command) { return Utf8ToDevice(command.inputs.JoinedValues()); }

std::string BuildRequestFrame(const ComandaDatecs& command) {
  return BuildRequestFrame(command.code, RequestData(command), CurrentSequence());
}

bool SendAndReceive(Tserial& port, const std::string& request, std::string& answer, std::string& error,
                    char terminator, int attempt) {
  const int max_repeats = port.ProbeMode() ? 0 : 2;
  const int byte_limit_ms = port.ProbeMode() ? 600 : 500;
  for (;; ++attempt) {
    try {
      port.DiscardInput();
      port.Write(request);
    } catch (const SerialError& e) {
      error = std::string("COMPort Error:") + e.what();
      return false;
    }
    // A repeat starts from an empty answer: bytes of an interrupted answer
    // would otherwise sit in front of the new one and spoil its decode.
    answer.clear();
    while (true) {
      char byte;
      try {
        byte = static_cast<char>(port.ReadByte(byte_limit_ms));
      } catch (const SerialError& e) {
        if (attempt < max_repeats) break;
        error = std::string("ERROR Reading :") + e.what();
        return false;
      }
      if (byte == kNak) {
        error = "ERROR NAK Received from printer";
        return false;
      }
      if (byte == kSyn) continue;
      if (byte == terminator) return true;
      if (answer.size() >= kMaxAnswerBytes) {
        error = "ERROR Reading :Answer too long";
        return false;
      }
      answer += byte;
    }
  }
}

bool DecodeFrame(const std::string& answer, DecodedFrame& frame, std::string& error) {
  auto fail = [&](const char* message) {
    error = std::string(message) + kFifoHint;
    return false;
  };
  const size_t size = answer.size();
  if (size < 1) return fail("ERROR Decode : Not enough data to read PREAMBLE");
  if (answer[0] != kPreamble) return fail("ERROR Decode : No Preamble Found");
  if (size < 2) return fail("ERROR Decode : Not enough data to read LEN");
  if (size < 3) return fail("ERROR Decode : Not enough data to read SEQ");
  if (size < 4) return fail("ERROR Decode : Not enough data to read CMD ");
  size_t separator = answer.find(kStatusSeparator, 4);
  size_t pos = separator == std::string::npos ? 4 : separator;
  if (pos >= size) return fail("ERROR Decode : Not enough data to read POST_AMBLE2");
  if (answer[pos] != kStatusSeparator) return fail("ERROR Decode : POST_AMBLE2 Not Found");
  if (size < pos + 1 + 6) return fail("ERROR Decode : Not enough data to read STATUS");
  if (size < pos + 8) return fail("ERROR Decode : Not enough data to read POST_AMBLE");
  if (answer[pos + 7] != kPostamble) return fail("ERROR Decode : POST_AMBLE Not Found");
  if (size < pos + 12) return fail("ERROR Decode : Not enough data to read BCC");
  std::string_view summed = std::string_view(answer).substr(1, pos + 7);
  if (answer.compare(pos + 8, 4, EncodeChecksum(summed)) != 0) return fail("ERROR Decode : PRINTER BCC is wrong");
  frame.data = answer.substr(4, pos - 4);
  frame.status = answer.substr(pos + 1, 6);
  return true;
}

bool DecodeAnswerFrame(ComandaDatecs& command, const std::string& answer, std::string& error) {
  DecodedFrame frame;
  if (!DecodeFrame(answer, frame, error)) return false;
  command.status_bytes = frame.status;
  return FillAnswerParameters(command, DeviceToUtf8(frame.data), error);
}

}  // namespace tarvo
