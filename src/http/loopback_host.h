// Whether a request's Host header names this service on the loopback
// interface. A page on a domain that resolves to 127.0.0.1 (DNS rebinding)
// sends its own domain as Host, so checking it keeps such pages out.
//
// Thread contract: a pure function; any thread.
#pragma once

#include <string>

namespace tarvo {

// "127.0.0.1", "localhost" (any case) or "[::1]", followed by ":" and the port.
bool IsLoopbackHost(const std::string& host, int port);
// One of those names without a port. A browser names the port whenever it
// is not the scheme's own, so only a program can send this for our port.
bool IsLoopbackName(const std::string& host);

}  // namespace tarvo
