// Test support: runs the device simulator (tarvo-devsim) as a child process
// with a temporary state, and talks to its control socket. One owner thread.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>

#include "common/temp_dir.h"

namespace tarvo::testing {

// The simulator built beside the including target (its TARVO_DEVSIM_PATH
// definition); empty when it was not built. One copy per file on purpose:
// targets differ in whether they define it.
#ifdef TARVO_DEVSIM_PATH
static constexpr const char* kDevsimPath = TARVO_DEVSIM_PATH;
#else
static constexpr const char* kDevsimPath = "";
#endif

// The NAK fault count that makes one exchange fail: the driver sends a refused
// frame again twice before it gives up.
constexpr int kNaksThatFailAnExchange = 3;

class DevSimProcess {
 public:
  // Starts the simulator found at devsim_path with extra arguments appended.
  explicit DevSimProcess(const std::string& devsim_path, const std::vector<std::string>& extra_args = {});
  ~DevSimProcess();
  DevSimProcess(const DevSimProcess&) = delete;
  DevSimProcess& operator=(const DevSimProcess&) = delete;

  bool Started() const { return !link_.empty() && control_fd_ >= 0; }
  // The stable port name to configure the driver with.
  const std::string& Link() const { return link_; }
  const std::filesystem::path& Folder() const { return folder_.path(); }

  // One control request; the answer object (with "ok" and maybe "error").
  nlohmann::json Control(const nlohmann::json& request);
  nlohmann::json State() { return Control({{"op", "state"}})["state"]; }
  nlohmann::json Documents() { return Control({{"op", "roll"}})["documents"]; }

 private:
  TempDir folder_;
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int control_fd_ = -1;
  std::string link_;
  std::string stdout_buffer_;
  std::string control_buffer_;
  static std::string ReadLine(int fd, std::string& buffer);
};

}  // namespace tarvo::testing
