// How the resident program starts the application core.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace tarvo {

struct AppOptions {
  std::filesystem::path home;
  std::string start_argument;  // "AUTO_START_REZIDENT", "FOREGROUND" or empty
  std::string version;         // "1.281"
  // Starts the HTTP service: its address and port, or the whole failure text.
  std::function<bool(std::string& address, int& port, std::string& error)> start_http_service;
  // The running executable as found at start-up; an update replaces this file.
  std::filesystem::path executable;
};

}  // namespace tarvo
