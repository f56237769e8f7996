// Test-only helpers: a small host for the simulated device, written independently of the
// driver in src/: it builds request frames and checks answers with its own arithmetic,
// talks over the real pseudo-terminal and drives the control socket.
// Each object belongs to the one test thread that created it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devsim::testing {

std::string RequestFrame(std::uint8_t seq, std::uint8_t cmd, const std::string& data);

struct Answer {
  bool nak = false;
  bool timed_out = false;
  int syn_count = 0;
  std::string raw;   // everything but SYN, terminator included
  std::string data;  // DATA of a valid frame
  std::vector<std::string> fields;
  std::string status;  // six bytes
  bool checksum_ok = false;
  std::uint8_t seq = 0;
  std::uint8_t cmd = 0;

  bool Bit(int item) const;  // status item 10 * byte + bit
  int ErrorNumber() const { return status.size() == 6 ? (static_cast<unsigned char>(status[3]) & 0x7E) : -1; }
};

// Decodes a collected answer (terminator included).
Answer DecodeAnswer(const std::string& raw);

// The host side of the serial line.
class HostPort {
 public:
  explicit HostPort(const std::string& path, bool exclusive = false);
  ~HostPort();
  HostPort(const HostPort&) = delete;
  HostPort& operator=(const HostPort&) = delete;

  bool ok() const { return fd_ >= 0; }
  int open_errno() const { return open_errno_; }
  int fd() const { return fd_; }

  // Sends one request with the next sequence number and collects the answer up to the
  // terminator (ETX, or LF for text answers). Generous limits: CI machines are slow.
  Answer Exchange(int cmd, const std::string& data, char terminator = 0x03);
  Answer ExchangeWithSeq(std::uint8_t seq, int cmd, const std::string& data, char terminator = 0x03);
  void WriteRaw(const std::string& bytes);
  Answer Collect(char terminator, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
  // Reads whatever arrives within the window.
  std::string Drain(std::chrono::milliseconds window);

 private:
  int fd_ = -1;
  int open_errno_ = 0;
  std::uint8_t seq_ = 0x26;
};

// Runs tarvo-devsim in a temporary folder and stops it on destruction.
class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> extra_args = {}, std::string folder = "");
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  void Stop();
  const std::string& folder() const { return folder_; }
  const std::string& slave_path() const { return slave_path_; }
  std::string link() const { return folder_ + "/port"; }
  std::string state_path() const { return folder_ + "/state.json"; }
  nlohmann::json Control(const nlohmann::json& request);
  std::vector<nlohmann::json> Documents();

 private:
  std::string folder_;
  std::string slave_path_;
  std::string control_path_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
};

std::string MakeTempFolder();

}  // namespace devsim::testing

namespace devsim::testing {

// Units, departments (1: group A, 2: group B, 5: no VAT letter) and two articles
// ("PAINE" at 2.50 in department 1, "APA, PLATA" at 3.00 in department 2).
struct Command {
  int cmd;
  std::string data;
};
const std::vector<Command>& SampleShopSetup();

}  // namespace devsim::testing
