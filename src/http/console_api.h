// The operator console's side of the HTTP service: the page (with the run's
// token written into it) and the endpoints under /api/v1/console/.
//
// Guard: the page and its endpoints answer only when the Host header names
// this service on the loopback address or localhost (a DNS-rebinding page
// cannot reach them), a request that carries a foreign Origin is refused,
// and no CORS header is ever sent, so a page of another origin can neither
// read the state nor drive the printer. Any local account reaches the port,
// so the console also asks who is there (ConsoleSession): the page is served
// only to a browser with the run's session cookie, which the token link
// (/?token=...) gives it; any other browser gets the door page, which says
// how to open the console. The state and the files need the cookie or the
// token; every state-changing request must carry X-Tarvo-Console with the
// token, which the page carries.
//
// Files the windows hand out (GET /api/v1/console/file?source=&folder=&name=)
// go with the browser's cookie, or carry the token in the query for a
// client without one; the registry's file source decides which files exist
// at all, and the file is opened below the folder the source trusts without
// following a link, then read from that descriptor.
//
// What the page shows and the actions it sends belong to the windows and
// panels registered in the ConsoleRegistry; this class only routes to them.
//
// Thread contract: Handle runs on HTTP connection threads, several at once;
// it reaches the registry only through MainLoop::TryRunOnMain. The token, the
// session secret, the port and the open command are fixed before the service
// starts.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "http/console_session.h"
#include "http/server.h"

namespace tarvo {

class ConsoleRegistry;
class MainLoop;

class ConsoleApi {
 public:
  ConsoleApi(ConsoleRegistry& registry, MainLoop& loop, std::string token, std::string session_secret);

  // Set once the listener knows its port, before the first request.
  void SetPort(int port) {
    port_ = port;
    session_.SetPort(port);
  }
  const std::string& Token() const { return session_.Token(); }
  const std::string& SessionSecret() const { return session_.Secret(); }
  // The command the door page tells the operator to run.
  void SetOpenCommand(std::string command) { open_command_ = std::move(command); }

  // The answer for a console path; nothing for any other path.
  std::optional<HttpResponse> Handle(const HttpRequest& request) const;

  static bool IsConsolePath(const std::string& path);

 private:
  bool HostAllowed(const HttpRequest& request) const;
  bool OriginAllowed(const HttpRequest& request) const;
  HttpResponse Page(const HttpRequest& request) const;
  HttpResponse OpenSession(const HttpRequest& request) const;
  HttpResponse Door() const;
  HttpResponse State(const HttpRequest& request) const;
  HttpResponse Action(const HttpRequest& request) const;
  HttpResponse File(const HttpRequest& request) const;

  ConsoleRegistry& registry_;
  MainLoop& loop_;
  ConsoleSession session_;
  std::string open_command_ = "tarvo console";
  std::atomic<int> port_{0};
};

// A fresh random token for one run (hex, 128 bits).
std::string NewConsoleToken();

// The type a console download is served with, from the name's extension.
std::string DownloadContentType(const std::string& name);
// Content-Disposition for `name`: attachment (a download) or inline (shown
// by the browser), with a plain-ASCII filename and the exact one in UTF-8.
std::string DownloadDisposition(const std::string& name, bool inline_view);

}  // namespace tarvo
