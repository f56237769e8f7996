/*
 * Builds request frames, runs the write-and-read exchange with the device, and decodes answer
 * frames. ExchangeFrame reads answers until one decodes with the request's own sequence and
 * command code. It resends on a NAK, a read error or a garbled answer, up to a repeat limit. Each
 * SYN read while waiting is reported to the busy tracker.
 */
#include "device/frame.h"

#include <atomic>
#include <functional>

#include "common/codepage.h"
#include "device/catalogue.h"
#include "device/command_builder.h"
#include "device/device_busy.h"
#include "device/serial_port.h"

namespace tarvo {

// Appended to every DecodeFrame error message.
const char* const kFifoHint = " - Atentie! USE FIFO trebuie BIFAT la COM in Device Manager";

namespace {
// One counter for the whole process, shared by every thread that builds frames.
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
  // The counter wraps before reaching 0xFF: from 0xFE the next value is kFirstSequence. The
  // compare-exchange retries when another thread has advanced the counter in between.
  do {
    next = current + 1 >= 0xFF ? kFirstSequence : current + 1;
  } while (!sequence.compare_exchange_weak(current, next));
}

void SetSequenceForTest(int value) { sequence.store(value); }

std::string EncodeChecksum(std::string_view summed_bytes) {
  // Only the low 16 bits count. Each nibble, from high to low, becomes 0x30 plus the nibble, so a
  // sum of 0x01A3 encodes as '0','1',':','3'.
  unsigned sum = Sum(summed_bytes) & 0xFFFF;
  std::string bcc(4, '\0');
  for (int i = 0; i < 4; ++i) bcc[i] = static_cast<char>(0x30 + ((sum >> (12 - 4 * i)) & 0xF));
  return bcc;
}

std::string BuildRequestFrame(int code, std::string_view data, int seq) {
  std::string frame;
  frame.reserve(data.size() + 10);
  frame += kPreamble;
  // The length byte is 0x20 plus 4 plus the data length: 3 data bytes give 0x27.
  frame += static_cast<char>((0x20 + 4 + data.size()) & 0xFF);
  frame += static_cast<char>(seq);
  frame += static_cast<char>(code & 0xFF);
  frame += data;
  frame += kPostamble;
  // The checksum covers everything after the preamble, up to and including the postamble.
  frame += EncodeChecksum(std::string_view(frame).substr(1));
  frame += kEtx;
  return frame;
}

// The input values are joined and converted from UTF-8 to the device code page.
std::string RequestData(const ComandaDatecs& command) { return Utf8ToDevice(command.inputs.JoinedValues()); }

std::string BuildRequestFrame(const ComandaDatecs& command) {
  return BuildRequestFrame(command.code, RequestData(command), CurrentSequence());
}

namespace {

// What an exchange does with a complete answer: take it, send the request
// again, or drop it and read on for the one it waits for.
enum class Verdict { kTake, kRepeat, kSkip };
using Judge = std::function<Verdict(const std::string& answer, Status& failure)>;

enum class Collected { kAnswer, kRepeat, kFailed };

// Each answer starts empty: bytes of an interrupted one would otherwise sit in
// front of the next and spoil its decode.
Collected CollectAnswer(Tserial& port, std::string& answer, Status& failure, char terminator, int byte_limit_ms) {
  answer.clear();
  // Starting to collect ends any SYN run that the busy tracker is timing.
  NoteAnswerAwaited();
  while (true) {
    char byte;
    try {
      byte = static_cast<char>(port.ReadByte(byte_limit_ms));
    } catch (const SerialError& e) {
      failure = Status(e.code(), std::string("ERROR Reading :") + e.what());
      // A port read error asks for the request to be sent again, just like a NAK.
      return Collected::kRepeat;
    }
    if (byte == kNak) {
      failure = Status(StatusCode::kNak, "ERROR NAK Received from printer");
      return Collected::kRepeat;
    }
    if (byte == kSyn) {
      NoteDeviceSaidWait();
      // SYN is dropped and reading goes on, so a device that keeps sending it keeps this loop
      // waiting.
      continue;
    }
    if (byte == terminator) return Collected::kAnswer;
    // An overlong answer fails the exchange without a resend.
    if (answer.size() >= kMaxAnswerBytes) {
      failure = Status(StatusCode::kGarbledAnswer, "ERROR Reading :Answer too long");
      return Collected::kFailed;
    }
    answer += byte;
  }
}

bool Exchange(Tserial& port, const std::string& request, std::string& answer, Status& failure, char terminator,
              int attempt, const Judge& judge) {
  // Probe mode gets no resends and a 600 ms per-byte limit; otherwise there are up to two resends
  // at 500 ms. Starting from attempt 0, that means at most three writes.
  const int max_repeats = port.ProbeMode() ? 0 : 2;
  const int byte_limit_ms = port.ProbeMode() ? 600 : 500;
  for (;; ++attempt) {
    try {
      // Stale input is dropped before each write, so it cannot be taken as the new answer.
      port.DiscardInput();
      port.Write(request);
    } catch (const SerialError& e) {
      failure = Status(e.code(), std::string("COMPort Error:") + e.what());
      return false;
    }
    Verdict verdict = Verdict::kSkip;
    // kSkip reads the next answer without writing again; with no judge, every complete answer is
    // taken.
    while (verdict == Verdict::kSkip) {
      Collected collected = CollectAnswer(port, answer, failure, terminator, byte_limit_ms);
      if (collected == Collected::kFailed) return false;
      verdict = collected == Collected::kRepeat ? Verdict::kRepeat : judge ? judge(answer, failure) : Verdict::kTake;
    }
    if (verdict == Verdict::kTake) return true;
    if (attempt >= max_repeats) return false;
  }
}

}  // namespace

bool SendAndReceive(Tserial& port, const std::string& request, std::string& answer, Status& failure,
                    char terminator, int attempt) {
  return Exchange(port, request, answer, failure, terminator, attempt, nullptr);
}

bool SendAndReceive(Tserial& port, const std::string& request, std::string& answer, std::string& error,
                    char terminator, int attempt) {
  return WithErrorText(error, [&](Status& failure) {
    return SendAndReceive(port, request, answer, failure, terminator, attempt);
  });
}

bool ExchangeFrame(Tserial& port, const std::string& request, DecodedFrame& frame, Status& failure) {
  // Bytes 2 and 3 of a request built by BuildRequestFrame hold its sequence and command code.
  const int seq = static_cast<unsigned char>(request.at(2));
  const int cmd = static_cast<unsigned char>(request.at(3));
  auto judge = [&](const std::string& answer, Status& decode_failure) {
    DecodedFrame decoded;
    std::string decode_error;
    if (!DecodeFrame(answer, decoded, decode_error)) {
      decode_failure = Status(StatusCode::kGarbledAnswer, decode_error);
      return Verdict::kRepeat;
    }
    // An answer with a different sequence or command is skipped, and reading goes on without a
    // resend.
    if (decoded.seq != seq || decoded.cmd != cmd) return Verdict::kSkip;
    frame = std::move(decoded);
    return Verdict::kTake;
  };
  std::string answer;
  return Exchange(port, request, answer, failure, kEtx, 0, judge);
}

bool ExchangeFrame(Tserial& port, const std::string& request, DecodedFrame& frame, std::string& error) {
  return WithErrorText(error, [&](Status& failure) { return ExchangeFrame(port, request, frame, failure); });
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
  // Without a separator, pos is 4, so the checks below fail with not enough data or POST_AMBLE2
  // Not Found.
  size_t pos = separator == std::string::npos ? 4 : separator;
  if (pos >= size) return fail("ERROR Decode : Not enough data to read POST_AMBLE2");
  if (answer[pos] != kStatusSeparator) return fail("ERROR Decode : POST_AMBLE2 Not Found");
  // The six status bytes follow the separator, the postamble sits at pos+7, and the four checksum
  // bytes run from pos+8 to pos+11.
  if (size < pos + 1 + 6) return fail("ERROR Decode : Not enough data to read STATUS");
  if (size < pos + 8) return fail("ERROR Decode : Not enough data to read POST_AMBLE");
  if (answer[pos + 7] != kPostamble) return fail("ERROR Decode : POST_AMBLE Not Found");
  if (size < pos + 12) return fail("ERROR Decode : Not enough data to read BCC");
  // The sum covers bytes 1 to pos+7, from the length byte through the postamble, as in
  // BuildRequestFrame.
  std::string_view summed = std::string_view(answer).substr(1, pos + 7);
  if (answer.compare(pos + 8, 4, EncodeChecksum(summed)) != 0) return fail("ERROR Decode : PRINTER BCC is wrong");
  frame.seq = static_cast<unsigned char>(answer[2]);
  frame.cmd = static_cast<unsigned char>(answer[3]);
  // Data is everything between the command byte and the separator, and may be empty.
  frame.data = answer.substr(4, pos - 4);
  frame.status = answer.substr(pos + 1, 6);
  return true;
}

bool FillFromAnswerFrame(ComandaDatecs& command, const DecodedFrame& frame, std::string& error) {
  command.status_bytes = frame.status;
  // The status bytes are kept raw; only the data is converted to UTF-8 before the parameters are
  // filled.
  return FillAnswerParameters(command, DeviceToUtf8(frame.data), error);
}

bool DecodeAnswerFrame(ComandaDatecs& command, const std::string& answer, std::string& error) {
  DecodedFrame frame;
  return DecodeFrame(answer, frame, error) && FillFromAnswerFrame(command, frame, error);
}

}  // namespace tarvo
