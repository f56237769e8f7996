// The framed wire protocol: request frames, the exchange over an open port
// (repeats, SYN, NAK) and the validation of answer frames.
//
// Thread contract: the functions run entirely on the calling thread. The
// sequence number is process-wide and atomic; callers of the fiscal device's
// port hold the device lock, which also keeps commands and their sequence
// numbers in step.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace tarvo {

class Tserial;
struct ComandaDatecs;

constexpr char kPreamble = 0x01;
constexpr char kPostamble = 0x05;
constexpr char kStatusSeparator = 0x04;
constexpr char kEtx = 0x03;
constexpr char kLineFeed = 0x0A;
constexpr char kNak = 0x15;
constexpr char kSyn = 0x16;

// The longest data field the one-byte LEN can describe.
constexpr size_t kMaxRequestData = 219;
// An answer is never longer than this; more bytes without a terminator means
// the line carries garbage, not an answer.
constexpr size_t kMaxAnswerBytes = 64 * 1024;

constexpr int kFirstSequence = 0x26;
int CurrentSequence();
void AdvanceSequence();
void SetSequenceForTest(int value);

// The four BCC bytes for the sum of the given bytes (0x30 + nibble each).
std::string EncodeChecksum(std::string_view summed_bytes);

// Frame for a code and an already-joined data field at a sequence number.
std::string BuildRequestFrame(int code, std::string_view data, int sequence);
// Frame for a catalogue command: its input values joined with ",", converted
// to the device code page, at the current sequence number.
std::string BuildRequestFrame(const ComandaDatecs& command);
// The data field BuildRequestFrame(command) sends.
std::string RequestData(const ComandaDatecs& command);

// Sends request and collects the answer up to the terminator (not kept).
// A NAK or a read failure sends the same request again (2 times, none in
// probe mode): the device refused it untouched, or keeps the answer it lost.
// A failure carries its code (time-out, link lost, NAK, garbled answer...).
bool SendAndReceive(Tserial& port, const std::string& request, std::string& answer, Status& failure,
                    char terminator, int attempt = 0);
bool SendAndReceive(Tserial& port, const std::string& request, std::string& answer, std::string& error,
                    char terminator, int attempt = 0);

struct DecodedFrame {
  int seq = 0;
  int cmd = 0;
  std::string data;    // device code page, as received
  std::string status;  // six bytes
};
// Validates a collected answer; the error text has the FIFO hint appended.
bool DecodeFrame(const std::string& answer, DecodedFrame& frame, std::string& error);

// SendAndReceive for a request frame and its answer frame, decoded. An answer
// that does not decode is asked for again like a lost one: the device answers
// the same request (SEQ, CMD, DATA) from its memory without running the
// command twice. An answer frame with another SEQ or CMD belongs to an
// earlier request (it came after that one's time-out): it is dropped and
// reading goes on, each byte within the usual limit.
bool ExchangeFrame(Tserial& port, const std::string& request, DecodedFrame& frame, Status& failure);
bool ExchangeFrame(Tserial& port, const std::string& request, DecodedFrame& frame, std::string& error);

// The status bytes go to the command and the data (as UTF-8) to its outputs.
bool FillFromAnswerFrame(ComandaDatecs& command, const DecodedFrame& frame, std::string& error);
// DecodeFrame, then FillFromAnswerFrame.
bool DecodeAnswerFrame(ComandaDatecs& command, const std::string& answer, std::string& error);

extern const char* const kFifoHint;

}  // namespace tarvo
