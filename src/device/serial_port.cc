/*
 * Serial port access on POSIX terminals for the fiscal device. Tserial opens a port for exclusive
 * use, configures it as a raw 8N1 line with no flow control, writes with a deadline and reads byte
 * by byte through a small receive buffer. Every wait goes through poll() together with an eventfd,
 * so another thread can cut a read short with CancelRead. Open and its configuration step report
 * OpenResult codes or a raw errno. OpenDevicePort retries the open, and DescribePortOpenError
 * turns these results into the user-facing text.
 */
#include "device/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <thread>

#include "common/text.h"

namespace tarvo {

namespace {

// The monotonic clock is used, so deadlines do not move when the wall clock is changed.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct LineSpeed {
  int baud;
  speed_t constant;
};
constexpr LineSpeed kLineSpeeds[] = {{1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
                                     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
                                     {230400, B230400}, {460800, B460800}, {921600, B921600}};

// Returns 0 for any baud rate not in kLineSpeeds; Open treats that 0 as an invalid speed.
speed_t SpeedConstant(int speed) {
  for (const auto& line_speed : kLineSpeeds) {
    if (line_speed.baud == speed) return line_speed.constant;
  }
  return 0;
}

// A speed of 0 is reported as a missing or non-numeric setting, and any other value as an invalid
// one. Both lists end with every valid rate, for example "1200, 2400, ..., 921600. ".
std::string InvalidSpeedExplanation(int speed) {
  std::string text = speed == 0 ? "Viteza de comunicatie (setarea SerialComSpeed) lipseste sau nu este un numar; "
                                : "Viteza de comunicatie " + std::to_string(speed) +
                                      " (setarea SerialComSpeed) nu este valida; ";
  text += "valori valide: ";
  for (const auto& line_speed : kLineSpeeds) {
    if (line_speed.baud != kLineSpeeds[0].baud) text += ", ";
    text += std::to_string(line_speed.baud);
  }
  return text + ". ";
}

// ENOENT, ENXIO, ENODEV and ENOTDIR map to kNoSuchPort, EBUSY and EWOULDBLOCK (a lock held
// elsewhere) to kPortBusy, and EIO to kUnusableUsb. Any other errno is returned unchanged as the
// result number.
int OpenErrorNumber(int error) {
  switch (error) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
      return OpenResult::kNoSuchPort;
    case EBUSY:
    case EWOULDBLOCK:
      return OpenResult::kPortBusy;
    case EIO:
      return OpenResult::kUnusableUsb;
    default:
      return error;
  }
}

}  // namespace

// If eventfd fails, cancel_fd_ is negative; CancelRead then only sets the flag, and ReadByte polls
// the port alone.
Tserial::Tserial() : cancel_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Tserial::~Tserial() {
  Close();
  if (cancel_fd_ >= 0) ::close(cancel_fd_);
}

// The name and speed are stored before any check, so DescribePortOpenError(port, result) can
// describe even a failed open.
int Tserial::Open(const std::string& port_name, int speed) {
  Close();
  port_name_ = port_name;
  speed_ = speed;
  if (Trim(port_name).empty()) return OpenResult::kBlankName;
  // A speed the line cannot take is a setting to correct; the port is not
  // taken (nor reported busy or missing) for it.
  if (SpeedConstant(speed) == 0) return OpenResult::kInvalidSpeed;
  // Non-blocking so that a port waiting for a carrier never hangs the open;
  // reads and writes wait with poll() instead.
  fd_ = ::open(port_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd_ < 0) return OpenErrorNumber(errno);
  int result = OpenResult::kOpened;
  // Exclusive use: TIOCEXCL refuses later opens by other (non-root) programs,
  // the lock refuses every other connection of this or any process.
  if (::ioctl(fd_, TIOCEXCL) != 0) result = OpenErrorNumber(errno);
  // Both exclusivity steps run, and a later failure overwrites the result of an earlier one.
  if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) result = OpenErrorNumber(errno);
  if (result == OpenResult::kOpened) result = ConfigureLine(speed);
  if (result != OpenResult::kOpened) {
    ::close(fd_);  // the lock, if taken, goes with the descriptor
    fd_ = -1;
  }
  return result;
}

// cfmakeraw with VMIN and VTIME at 0 makes read() return at once with whatever has arrived; all
// timing is left to poll(). The final flush drops bytes left over from before the open.
int Tserial::ConfigureLine(int speed) {
  int result = OpenResult::kOpened;
  struct termios tio;
  if (::tcgetattr(fd_, &tio) != 0) return OpenErrorNumber(errno);
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~(CSTOPB | PARENB | CSIZE | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  speed_t constant = SpeedConstant(speed);
  if (::cfsetispeed(&tio, constant) != 0 || ::cfsetospeed(&tio, constant) != 0) result = errno;
  if (::tcsetattr(fd_, TCSANOW, &tio) != 0) result = OpenErrorNumber(errno);
  // DTR and RTS held inactive; ports without modem lines (pseudo-terminals)
  // refuse the request, which is harmless.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd_, TIOCMBIC, &lines);
  if (::tcflush(fd_, TCIOFLUSH) != 0) result = OpenErrorNumber(errno);
  return result;
}

// The receive buffer is cleared even when no port is open. TIOCNXCL releases the exclusive mode
// before the descriptor is closed.
void Tserial::Close() {
  rx_buffer_.clear();
  rx_pos_ = 0;
  if (fd_ < 0) return;
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

// Fails when the deadline has already passed, when poll times out, or when the port reports an
// error or a hang-up.
bool Tserial::WaitWritable(int64_t deadline_ms) {
  int64_t left = deadline_ms - NowMs();
  if (left <= 0) return false;
  struct pollfd pfd = {fd_, POLLOUT, 0};
  int rc = ::poll(&pfd, 1, static_cast<int>(left));
  return rc > 0 && (pfd.revents & POLLOUT) != 0 && (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

void Tserial::Write(std::string_view bytes) {
  if (fd_ < 0) return;
  // The port driver's limit: 1000 ms per byte plus 1000 ms.
  int64_t deadline = NowMs() + 1000 + 1000 * static_cast<int64_t>(bytes.size());
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (written > 0) {
      done += static_cast<size_t>(written);
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EAGAIN && WaitWritable(deadline)) continue;
    // Every other outcome reaches this throw: a write of 0 bytes, an error other than EINTR or
    // EAGAIN, or a deadline that ran out while waiting.
    throw SerialError(StatusCode::kTimeout, "Write Timeout");
  }
}

void Tserial::WriteByte(uint8_t value) { Write(std::string_view(reinterpret_cast<char*>(&value), 1)); }

int Tserial::KernelBytesWaiting() {
  if (fd_ < 0) return 0;
  int count = 0;
  if (::ioctl(fd_, FIONREAD, &count) != 0) throw SerialError(StatusCode::kLinkLost, "COM Error, disconnected");
  return count;
}

// The count covers bytes already buffered but not yet handed out, plus those still in the kernel.
int Tserial::BytesWaiting() { return static_cast<int>(rx_buffer_.size() - rx_pos_) + KernelBytesWaiting(); }

// Buffered bytes are served first, and never mixed with a kernel read in the same call. An error
// or an empty read returns 0.
size_t Tserial::Read(void* buffer, size_t count) {
  if (fd_ < 0 || count == 0) return 0;
  size_t buffered = std::min(count, rx_buffer_.size() - rx_pos_);
  if (buffered > 0) {
    std::memcpy(buffer, rx_buffer_.data() + rx_pos_, buffered);
    rx_pos_ += buffered;
    return buffered;
  }
  ssize_t got = ::read(fd_, buffer, count);
  return got > 0 ? static_cast<size_t>(got) : 0;
}

// Bytes that have arrived are taken from the port in one read and handed
// out one at a time: two system calls per burst instead of two per byte.
bool Tserial::FillReceiveBuffer() {
  if (rx_pos_ < rx_buffer_.size()) return true;
  int waiting = KernelBytesWaiting();
  if (waiting <= 0) return false;
  // At most 4096 bytes are taken at a time; the buffer is then shrunk to what read() actually
  // returned.
  rx_buffer_.resize(static_cast<size_t>(std::min(waiting, 4096)));
  rx_pos_ = 0;
  ssize_t got = ::read(fd_, rx_buffer_.data(), rx_buffer_.size());
  rx_buffer_.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return !rx_buffer_.empty();
}

// Each turn checks for a cancel, then for a byte, then for the deadline. The extra 1 ms on poll
// means a deadline with 0 ms left still waits once, and the next turn then throws kTimeout.
uint8_t Tserial::ReadByte(int timeout_ms) {
  const int64_t deadline = NowMs() + timeout_ms;
  while (true) {
    if (IsReadCancelled()) throw SerialError(StatusCode::kReadCancelled, "Read cancelled");
    if (FillReceiveBuffer()) return static_cast<uint8_t>(rx_buffer_[rx_pos_++]);
    int64_t left = deadline - NowMs();
    if (left < 0) throw SerialError(StatusCode::kTimeout, "Timeout");
    struct pollfd pfds[2] = {{cancel_fd_, POLLIN, 0}, {fd_, POLLIN, 0}};
    int count = fd_ >= 0 ? 2 : 1;
    int rc = ::poll(pfds, count, static_cast<int>(left) + 1);
    if (rc < 0 && errno != EINTR) throw SerialError(StatusCode::kLinkLost, "COM Error, disconnected");
    // On a hang-up, bytes still in the kernel are read out first; the link counts as lost only
    // once none are left.
    if (count == 2 && (pfds[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 && KernelBytesWaiting() == 0) {
      throw SerialError(StatusCode::kLinkLost, "COM Error, disconnected");
    }
  }
}

// Empties both the user-space buffer and whatever the kernel holds at this moment; bytes that
// arrive later are kept.
void Tserial::DiscardInput() {
  rx_buffer_.clear();
  rx_pos_ = 0;
  int waiting = KernelBytesWaiting();
  if (waiting <= 0) return;
  std::string sink(static_cast<size_t>(waiting), '\0');
  Read(sink.data(), sink.size());
}

// The flag stops the next turn of ReadByte, and the eventfd write wakes a poll already waiting in
// it on another thread.
void Tserial::CancelRead() {
  cancel_flag_.exchange(1);
  uint64_t one = 1;
  if (cancel_fd_ >= 0) {
    ssize_t ignored = ::write(cancel_fd_, &one, sizeof(one));
    (void)ignored;
  }
}

// attempts is the total number of opens, with 500 ms between them. With 3, the port is opened up
// to three times and the call may sleep 1000 ms in all; with 1 or less, it is opened once.
bool OpenDevicePort(Tserial& port, const std::string& port_name, int speed, int attempts, Status& failure) {
  int result = port.Open(port_name, speed);
  for (int attempt = 1; attempt < attempts && result != OpenResult::kOpened; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    result = port.Open(port_name, speed);
  }
  if (result == OpenResult::kOpened) return true;
  // Only an unusable USB port gets kPortUnusable; every other failure is reported as
  // kNotConnected.
  const StatusCode code = result == OpenResult::kUnusableUsb ? StatusCode::kPortUnusable : StatusCode::kNotConnected;
  failure = Status(code, DescribePortOpenError(port, result));
  return false;
}

bool OpenDevicePort(Tserial& port, const std::string& port_name, int speed, int attempts, std::string& error) {
  return WithErrorText(error,
                       [&](Status& failure) { return OpenDevicePort(port, port_name, speed, attempts, failure); });
}

int ConnectionStateOf(StatusCode code) {
  // kPortUnusable maps to 3 and every other code to 2.
  return code == StatusCode::kPortUnusable ? 3 : 2;
}

// Only 115200 is offered, so a port search tries a single speed.
std::vector<std::string> SerialSpeedList() { return {"115200"}; }

std::string DescribePortOpenError(const std::string& port_name, int number) {
  std::string explanation;
  switch (number) {
    case OpenResult::kUnusableUsb:
      explanation = "Portul este detectata dar USB nu poate fi utilizat. ";
      break;
    case OpenResult::kNoSuchPort:
      explanation = "Port inexistent, casa nu este vazuta de sistemul de operare, posibil deconectata. ";
      break;
    case OpenResult::kPortBusy:
      explanation = "Port ocupat de alta aplicatie. ";
      break;
    case OpenResult::kAccessDenied:
      explanation = "Acces interzis la port, utilizatorul trebuie adaugat in grupul dialout. ";
      break;
    default:
      break;
  }
  // The result number always closes the text between two '#'. Trim removes the trailing space that
  // an explanation leaves.
  return Trim("Eroare conectare port " + port_name + ". " + explanation + "#" +
              std::to_string(number) + "#");
}

// An invalid speed is explained from the speed stored by Open, since the number alone does not
// carry it.
std::string DescribePortOpenError(const Tserial& port, int number) {
  if (number != OpenResult::kInvalidSpeed) return DescribePortOpenError(port.PortName(), number);
  return Trim("Eroare conectare port " + port.PortName() + ". " + InvalidSpeedExplanation(port.Speed()) + "#" +
              std::to_string(number) + "#");
}

}  // namespace tarvo
