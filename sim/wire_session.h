// The serial line of the simulated device: reads request bytes from the pseudo-terminal,
// asks the Simulator what to answer, and sends it with the device's timing (SYN while
// busy, optional baud-rate pacing). Reopens the terminal after a disconnect fault.
// Run() executes on one dedicated thread; Stop() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <string>

#include "pty_endpoint.h"
#include "simulator.h"
#include "wire_frame.h"

namespace devsim {

struct WireOptions {
  std::string link;  // symlink kept pointing at the slave, or ""
  int baud = 0;      // 0: send as fast as the terminal takes it
  std::function<void(const std::string& slave_path)> on_reopened;
};

class WireSession {
 public:
  WireSession(Simulator& simulator, WireOptions options);

  // Opens the terminal so that its path is known before Run() starts.
  bool Start(std::string& error);
  const std::string& slave_path() const { return pty_.slave_path(); }
  void Run();
  void Stop() { stopping_ = true; }

 private:
  bool Publish(std::string& error);
  void StayOfflineIfAsked();
  void ReadAvailable();
  void Handle(const WireEvent& event);
  void Carry(const WirePlan& plan);
  void WaitBusy(std::chrono::milliseconds busy, bool send_syn);
  void Send(const std::string& bytes);
  // Request bytes take their line time too (only with a baud rate).
  void HearByte(std::chrono::steady_clock::time_point read_at);
  std::chrono::microseconds ByteTime() const;
  bool WriteByteRun(const char* data, size_t size);

  Simulator& simulator_;
  WireOptions options_;
  PtyEndpoint pty_;
  FrameReader reader_;
  std::deque<std::string> pending_text_;
  bool awaiting_final_dc1_ = false;
  bool host_attached_ = false;
  std::chrono::steady_clock::time_point detached_at_{};
  std::chrono::steady_clock::time_point request_heard_at_{};  // the last request byte heard so far
  std::atomic<bool> stopping_{false};
};

}  // namespace devsim
