/*
 * Checks that a Host value is a loopback name followed by ':' and exactly the given port.
 */
#include "http/loopback_host.h"

#include "common/text.h"

namespace tarvo {

bool IsLoopbackHost(const std::string& host, int port) {
  const std::string suffix = ":" + std::to_string(port);
  // A host no longer than the suffix fails, so ":4040" alone has no name.
  if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  return IsLoopbackName(host.substr(0, host.size() - suffix.size()));
}

bool IsLoopbackName(const std::string& host) {
  const std::string name = ToUpperAscii(host);
  return name == "127.0.0.1" || name == "LOCALHOST" || name == "[::1]";
}

}  // namespace tarvo
