// Test-only helpers: running tarvo-devsim as a child process and driving its control
// socket; the host side of the serial line is host_port.h.
// Each object belongs to the one test thread that created it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host_port.h"

namespace devsim::testing {

using host::Answer;
using host::DecodeAnswer;
using host::HostPort;
using host::RequestFrame;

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
