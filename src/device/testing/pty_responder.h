// Test support: a pseudo-terminal pair whose master side is played by a
// scripted responder thread. The driver opens the slave path like any serial
// port. The responder parses request frames with its own code (not the
// driver's), so a framing fault on one side cannot hide in the other.
//
// Thread contract: construct, set the handler, Start(), then use the slave
// from the test thread; counters are atomic; Stop() (or the destructor) joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/testing/raw_pty.h"

namespace tarvo::testing {

struct Request {
  int seq = 0;
  int cmd = 0;
  std::string data;
  bool checksum_ok = false;
};

// Six status bytes with nothing wrong: bits 7 set in every byte, printing
// allowed, fiscalised, fiscal number and VAT set.
std::string NormalStatus();
// Status with the given item numbers (10 * byte + bit) set on top of NormalStatus.
std::string StatusWith(std::initializer_list<int> items, std::string base = NormalStatus());
std::string StatusWithout(std::initializer_list<int> items, std::string base = NormalStatus());

// An answer frame (with ETX) built independently of the driver.
std::string AnswerFrame(int seq, int cmd, const std::string& data, const std::string& status = NormalStatus());

class PtyResponder {
 public:
  // Returns the raw bytes to send back for one request ("" sends nothing).
  using Handler = std::function<std::string(const Request&)>;

  PtyResponder();
  ~PtyResponder();

  const std::string& SlavePath() const { return pty_.Path(); }
  void SetHandler(Handler handler);
  void Start();
  void Stop();
  // Closes the master side: the driver's port sees a disconnect.
  void Disconnect();

  std::vector<Request> Requests();
  int RequestCount() const { return request_count_.load(); }
  // Raw bytes written by the driver, in order.
  std::string RawInput();
  // Nanoseconds the responder itself spent per request, from the request's
  // last byte read to the answer's last byte written (benchmarks subtract it).
  std::vector<int64_t> HandlingTimes();

 private:
  void Loop();
  void HandleBytes(const std::string& bytes);

  RawPty pty_;
  Handler handler_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> request_count_{0};
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<int64_t> handling_ns_;
  std::string raw_input_;
  std::string pending_;
};

}  // namespace tarvo::testing
