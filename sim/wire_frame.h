// The device's side of the framed serial protocol: checksum, answer frames and an
// incremental reader that cuts requests out of the byte stream from the host.
// FrameReader is owned by one thread (the wire session); the free functions are pure.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace devsim {

namespace wire {
constexpr char kPreamble = 0x01;
constexpr char kSeparator = 0x04;
constexpr char kPostamble = 0x05;
constexpr char kTerminator = 0x03;
constexpr char kNak = 0x15;
constexpr char kSyn = 0x16;
constexpr char kDc1 = 0x11;
constexpr char kLineFeed = 0x0A;
constexpr char kSub = 0x1A;
}  // namespace wire

using StatusBytes = std::array<std::uint8_t, 6>;

// Sum of the bytes as unsigned values, written as four nibbles 0x30 + digit.
std::string EncodeChecksum(std::string_view summed_bytes);

std::string BuildAnswerFrame(std::uint8_t seq, std::uint8_t cmd, std::string_view data,
                             const StatusBytes& status);

struct WireEvent {
  enum class Kind { kRequest, kMalformed, kDc1 };
  Kind kind = Kind::kMalformed;
  std::uint8_t seq = 0;
  std::uint8_t cmd = 0;
  std::string data;
};

// Feeds on request bytes one at a time. A frame that breaks off for longer than the
// inter-byte limit is forgotten, as a device forgets a half-received command.
class FrameReader {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FrameReader(std::chrono::milliseconds inter_byte_limit = std::chrono::milliseconds(1000))
      : inter_byte_limit_(inter_byte_limit) {}

  std::optional<WireEvent> Feed(char byte, Clock::time_point now = Clock::now());
  bool InFrame() const { return !pending_.empty(); }
  void Reset() { pending_.clear(); }

 private:
  std::optional<WireEvent> Complete();

  std::string pending_;
  size_t expected_size_ = 0;
  Clock::time_point last_byte_{};
  std::chrono::milliseconds inter_byte_limit_;
};

}  // namespace devsim
