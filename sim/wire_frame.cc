/*
 * Reads host requests from a byte stream and builds device answers. Both run preamble, LEN, SEQ,
 * CMD, data, postamble, four checksum bytes and terminator; answers put a separator and six status
 * bytes before the postamble. FrameReader::Feed gathers bytes in pending_, sizes the frame from
 * its LEN byte and hands it to Complete, which checks postamble, terminator and checksum, then
 * splits out SEQ, CMD and data.
 */
#include "wire_frame.h"

namespace devsim {
namespace {

// LEN counts LEN, SEQ, CMD and the postamble on top of the data, plus this offset.
constexpr int kLenOffset = 0x20;
// So the smallest LEN accepted is 0x24, a request with no data.
constexpr size_t kRequestOverhead = 4;
// Preamble + LEN..postamble + 4 checksum bytes + terminator.
constexpr size_t kFrameExtra = 1 + 4 + 1;

WireEvent Malformed() { return WireEvent{}; }

}  // namespace

// Nibbles are written most significant first: a sum of 0x1A5 gives 0x30, 0x31, 0x3A, 0x35, and
// bits above the sixteenth are dropped.
std::string EncodeChecksum(std::string_view summed_bytes) {
  unsigned sum = 0;
  for (char c : summed_bytes) sum += static_cast<unsigned char>(c);
  std::string out(4, '0');
  for (int i = 3; i >= 0; --i) {
    out[i] = static_cast<char>(0x30 + (sum & 0x0F));
    sum >>= 4;
  }
  return out;
}

std::string BuildAnswerFrame(std::uint8_t seq, std::uint8_t cmd, std::string_view data,
                             const StatusBytes& status) {
  std::string body;
  // 11 counts LEN, SEQ, CMD, separator, six status bytes and postamble, so four data bytes give
  // LEN 0x2F.
  body += static_cast<char>((kLenOffset + 11 + data.size()) & 0xFF);
  body += static_cast<char>(seq);
  body += static_cast<char>(cmd);
  body += data;
  body += wire::kSeparator;
  for (auto b : status) body += static_cast<char>(b);
  body += wire::kPostamble;
  return std::string(1, wire::kPreamble) + body + EncodeChecksum(body) + wire::kTerminator;
}

std::optional<WireEvent> FrameReader::Feed(char byte, Clock::time_point now) {
  // A stale half frame is dropped, and this byte is then judged as if nothing were pending.
  if (!pending_.empty() && now - last_byte_ > inter_byte_limit_) pending_.clear();
  last_byte_ = now;
  if (pending_.empty()) {
    if (byte == wire::kPreamble) {
      pending_ += byte;
      return std::nullopt;
    }
    if (byte == wire::kDc1) return WireEvent{WireEvent::Kind::kDc1, 0, 0, {}};
    return std::nullopt;  // line noise between frames is ignored
  }
  pending_ += byte;
  if (pending_.size() == 2) {
    int len = static_cast<unsigned char>(byte);
    if (len < kLenOffset + static_cast<int>(kRequestOverhead)) {
      pending_.clear();
      return Malformed();
    }
    // LEN 0x25 gives 5 + 6 = 11 bytes in all.
    expected_size_ = static_cast<size_t>(len - kLenOffset) + kFrameExtra;
    return std::nullopt;
  }
  if (pending_.size() < expected_size_) return std::nullopt;
  auto event = Complete();
  pending_.clear();
  return event;
}

std::optional<WireEvent> FrameReader::Complete() {
  const size_t summed = expected_size_ - 6;  // LEN..postamble
  std::string_view frame(pending_);
  if (frame[summed] != wire::kPostamble || frame.back() != wire::kTerminator) return Malformed();
  std::string_view checksum = frame.substr(1 + summed, 4);
  if (checksum != EncodeChecksum(frame.substr(1, summed))) return Malformed();
  WireEvent event;
  event.kind = WireEvent::Kind::kRequest;
  event.seq = static_cast<std::uint8_t>(frame[2]);
  event.cmd = static_cast<std::uint8_t>(frame[3]);
  event.data = std::string(frame.substr(4, summed - kRequestOverhead));
  return event;
}

}  // namespace devsim
