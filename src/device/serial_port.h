// Tserial: one open serial connection to the fiscal device (or a cash drawer).
// Every device user opens its own connection and closes it when done.
//
// Thread contract: one thread uses a Tserial at a time, except CancelRead and
// IsReadCancelled, which any thread may call at any moment while the object
// exists; CancelRead wakes a waiting ReadByte at once.
//
// Failures of Write, BytesWaiting and ReadByte are raised as SerialError with
// the texts "Write Timeout", "COM Error, disconnected", "Read cancelled" and
// "Timeout", each with its code; Open returns a number instead (see OpenResult).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace tarvo {

class SerialError : public std::runtime_error {
 public:
  SerialError(StatusCode code, const std::string& text) : std::runtime_error(text), code_(code) {}
  StatusCode code() const { return code_; }

 private:
  StatusCode code_;
};

// Results of Tserial::Open beside the system's own error numbers.
namespace OpenResult {
constexpr int kOpened = 0;
constexpr int kNoSuchPort = 2;  // not present: unplugged, wrong name
constexpr int kAccessDenied = 13;  // kept as the system gives it (not in dialout)
constexpr int kPortBusy = 5;    // held by another program or connection
constexpr int kBlankName = 16;  // nothing was attempted
constexpr int kUnusableUsb = 31;  // present, but the USB device behind it fails
constexpr int kInvalidSpeed = 87;  // a speed the line cannot take; the port is not tried
}  // namespace OpenResult

class Tserial {
 public:
  Tserial();
  ~Tserial();
  Tserial(const Tserial&) = delete;
  Tserial& operator=(const Tserial&) = delete;

  int Open(const std::string& port_name, int speed);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& PortName() const { return port_name_; }
  int Speed() const { return speed_; }

  void Write(std::string_view bytes);
  void WriteByte(uint8_t value);
  int BytesWaiting();
  size_t Read(void* buffer, size_t count);
  uint8_t ReadByte(int timeout_ms);
  void DiscardInput();

  void CancelRead();
  bool IsReadCancelled() const { return cancel_flag_.load() != 0; }

  void SetProbeMode(bool on) { probe_mode_ = on; }
  bool ProbeMode() const { return probe_mode_; }

 private:
  int ConfigureLine(int speed);
  int KernelBytesWaiting();
  bool FillReceiveBuffer();
  bool WaitWritable(int64_t deadline_ms);

  std::string port_name_;
  int speed_ = 0;
  int fd_ = -1;
  int cancel_fd_ = -1;  // eventfd that wakes a waiting read
  std::string rx_buffer_;  // bytes read from the port, not yet handed out
  size_t rx_pos_ = 0;
  std::atomic<int> cancel_flag_{0};
  bool probe_mode_ = false;
};

// Opens the port; with two attempts, the second follows 500 ms after a
// failed first (a port that is being re-enumerated). On failure error holds
// DescribePortOpenError's text, with kPortUnusable for a USB port that is
// present but unusable and kNotConnected for every other failure.
bool OpenDevicePort(Tserial& port, const std::string& port_name, int speed, int attempts, Status& failure);
bool OpenDevicePort(Tserial& port, const std::string& port_name, int speed, int attempts, std::string& error);

// The speeds offered for the device.
std::vector<std::string> SerialSpeedList();

// "Eroare conectare port <port>. <explanation>#<number>#", trimmed.
std::string DescribePortOpenError(const std::string& port_name, int number);
// The same for the name and speed of the port's last Open.
std::string DescribePortOpenError(const Tserial& port, int number);

// Connection state of the main window for a failure to open: 3 for a USB
// port that is present but unusable, 2 for every other failure.
int ConnectionStateOf(StatusCode code);

}  // namespace tarvo
