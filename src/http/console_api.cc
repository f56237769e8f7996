/*
 * Serves the operator console over HTTP. Handle keeps to console paths, checks Host and Origin,
 * and refuses oversized bodies. It then sends non-API paths to Page and the API to State, Action
 * or File, each with its own credential rule. Page either opens a session from a token link, shows
 * the door, or fills the token into the HTML. Every registry call goes through loop_.TryRunOnMain,
 * and a 503 answers when the main loop does not run it.
 */
#include "http/console_api.h"

#include <fcntl.h>
#include <sys/random.h>

#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "common/open_no_follow.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "console/console_assets.h"
#include "http/console_door.h"
#include "http/console_registry.h"
#include "http/json_envelope.h"
#include "http/loopback_host.h"

namespace tarvo {

namespace {

using nlohmann::json;

const char* const kApiPrefix = "/api/v1/console/";
// A browser keeps idle connections open; with ten slots for the whole
// service, the console must not hold any of them between its requests.
const std::pair<std::string, std::string> kClose{"Connection", "close"};

// Every JSON answer carries no-store and Connection: close.
HttpResponse JsonAnswer(int status, const json& body) {
  HttpResponse response{status, "application/json; charset=utf-8", {{"Cache-Control", "no-store"}, kClose}, body.dump()};
  return response;
}

HttpResponse Refused(int status, const std::string& message) {
  return JsonAnswer(status, json{{"ok", false}, {"error", message}});
}

// Shared by the page, the session redirect and the door page, so each carries the same framing,
// sniffing, referrer and content rules.
std::vector<std::pair<std::string, std::string>> PageHeaders() {
  return {{"Cache-Control", "no-store"},
          kClose,
          {"X-Frame-Options", "DENY"},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"},
          {"Content-Security-Policy",
           "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"}};
}

}  // namespace

// The name is lowercased first, so "Raport.PDF" gives application/pdf. An unlisted extension gives
// application/octet-stream.
std::string DownloadContentType(const std::string& name) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".pdf", "application/pdf"},        {".zip", "application/zip"},
      {".p7b", "application/pkcs7-mime"}, {".xml", "application/xml"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::string lower = ToLowerAscii(name);
  for (const auto& [extension, type] : kTypes) {
    if (EndsWith(lower, extension)) return type;
  }
  return "application/octet-stream";
}

// Letters, digits, '.', '_' and '-' pass unchanged into both names, and a space survives only in
// the ASCII one. Any other byte, '"' included, becomes '_' in the ASCII name and %XX in the UTF-8
// one. "Z 1.pdf" gives filename="Z 1.pdf" and filename*=UTF-8''Z%201.pdf, and each byte of a
// two-byte UTF-8 letter turns into its own '_'.
std::string DownloadDisposition(const std::string& name, bool inline_view) {
  std::string ascii, encoded;
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    const bool plain = std::isalnum(c) || c == '.' || c == '_' || c == '-';
    ascii += plain || c == ' ' ? static_cast<char>(c) : '_';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return std::string(inline_view ? "inline" : "attachment") + "; filename=\"" + ascii + "\"; filename*=UTF-8''" +
         encoded;
}

std::string NewConsoleToken() {
  unsigned char bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop fills the rest until all 16 are set.
  // That gives 32 hex characters.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

ConsoleApi::ConsoleApi(ConsoleRegistry& registry, MainLoop& loop, std::string token, std::string session_secret)
    : registry_(registry), loop_(loop), session_(std::move(token), std::move(session_secret)) {}

bool ConsoleApi::IsConsolePath(const std::string& path) {
  // The console's paths are "/", anything under the API prefix, and any path that names a bundled
  // asset.
  return path == "/" || path.rfind(kApiPrefix, 0) == 0 || FindConsoleAsset(path).has_value();
}

bool ConsoleApi::HostAllowed(const HttpRequest& request) const {
  std::optional<std::string> host = request.Header("Host");
  // A request with no Host header is refused.
  return host && IsLoopbackHost(*host, port_);
}

bool ConsoleApi::OriginAllowed(const HttpRequest& request) const {
  std::optional<std::string> origin = request.Header("Origin");
  if (!origin) return true;
  std::string port = ":" + std::to_string(port_);
  return *origin == "http://127.0.0.1" + port || *origin == "http://localhost" + port;
}

std::optional<HttpResponse> ConsoleApi::Handle(const HttpRequest& request) const {
  if (!IsConsolePath(request.path)) return std::nullopt;
  // Host and Origin are checked before anything else, so a foreign request gets 403 even for a
  // body that is too large or an unknown endpoint.
  if (!HostAllowed(request) || !OriginAllowed(request)) return Refused(403, "Forbidden");
  if (request.body_too_large) return Refused(413, "Request body too large");
  if (request.path.rfind(kApiPrefix, 0) != 0) {
    if (request.method != "GET" && request.method != "HEAD") return Refused(405, "Use GET");
    return Page(request);
  }
  std::string endpoint = request.path.substr(std::string(kApiPrefix).size());
  const bool in_session = session_.CookieMatches(request);
  if (endpoint == "state" && request.method == "GET") {
    // The state accepts either the session cookie or the token in the X-Tarvo-Console header.
    if (!in_session && !session_.TokenMatches(request.Header("X-Tarvo-Console").value_or(""))) {
      return Refused(403, "Forbidden");
    }
    return State(request);
  }
  if (endpoint == "action" && request.method == "POST") {
    // An action needs the header token even when the cookie matches. The cookie alone never starts
    // an action.
    if (!session_.TokenMatches(request.Header("X-Tarvo-Console").value_or(""))) return Refused(403, "Forbidden");
    return Action(request);
  }
  if (endpoint == "file" && request.method == "GET") {
    // A file accepts the cookie, or the token as a query parameter for a client without the
    // cookie.
    if (!in_session && !session_.TokenMatches(request.Query("token").value_or(""))) return Refused(403, "Forbidden");
    return File(request);
  }
  // An unknown endpoint, or a known one with the wrong method, gets this 404.
  return Refused(404, "Unknown console endpoint");
}

// The page, its style sheet and scripts hold no secret and go to anyone
// (the scripts are no use without the page's token); a page, which carries
// the token, goes only to a browser in session, any other gets the door.
HttpResponse ConsoleApi::Page(const HttpRequest& request) const {
  std::optional<ConsoleAsset> asset = FindConsoleAsset(request.path);
  if (!asset) return Refused(404, "Not found");
  HttpResponse page{200, asset->content_type, PageHeaders(), std::string(asset->content)};
  // Anything that is not HTML, such as a style sheet or script, is served with no session check.
  if (std::string_view(asset->content_type).rfind("text/html", 0) != 0) return page;
  // A token in the query takes precedence over an existing cookie, so a token link always goes
  // through OpenSession.
  if (request.Query("token")) return OpenSession(request);
  if (!session_.CookieMatches(request)) return Door();
  page.body = ReplaceAll(page.body, "{{CONSOLE_TOKEN}}", session_.Token());
  return page;
}

// The token link: the browser gets its session and goes on to the plain
// address, so the token neither stays in the address bar nor is sent again.
HttpResponse ConsoleApi::OpenSession(const HttpRequest& request) const {
  // A wrong token gets the door page rather than a 403.
  if (!session_.TokenMatches(request.Query("token").value_or(""))) return Door();
  // The 303 makes the browser load "/" with GET and without the query, carrying the cookie set
  // here.
  HttpResponse redirect{303, "text/plain; charset=utf-8", PageHeaders(), ""};
  redirect.headers.emplace_back("Location", "/");
  redirect.headers.emplace_back("Set-Cookie", session_.OpeningCookie());
  return redirect;
}

HttpResponse ConsoleApi::Door() const {
  HttpResponse door = ConsoleDoorPage(open_command_);
  // The door page's headers are replaced whole by the shared page headers.
  door.headers = PageHeaders();
  return door;
}

HttpResponse ConsoleApi::File(const HttpRequest& request) const {
  const std::string source = request.Query("source").value_or("");
  const std::string folder = request.Query("folder").value_or("");
  const std::string name = request.Query("name").value_or("");
  std::optional<PathBeneath> path;
  // The registry lookup runs on the main thread and fills path there. If the loop does not run it,
  // the answer is 503.
  if (!loop_.TryRunOnMain([&] { path = registry_.File(source, folder, name); })) return Refused(503, "Tarvo s-a oprit");
  if (!path) return Refused(404, "Fisierul nu exista");
  // Others may write where the file lies: a folder or the file replaced by a
  // link since the source named it must not hand out what the link leads to.
  std::string bytes, error;
  FileDescriptor file = OpenBeneath(*path, O_RDONLY, error);
  // A failure to open and a failure to read both answer 404 with the reason.
  if (!file || !ReadAll(file.get(), bytes, error)) return Refused(404, "Fisierul nu poate fi citit: " + error);
  // Only view=1 asks for inline display. Any other value gives a download.
  const bool inline_view = request.Query("view").value_or("") == "1";
  return HttpResponse{200,
                      DownloadContentType(name),
                      {{"Content-Disposition", DownloadDisposition(name, inline_view)},
                       {"Cache-Control", "no-store"},
                       kClose,
                       {"X-Content-Type-Options", "nosniff"},
                       {"Referrer-Policy", "no-referrer"}},
                      std::move(bytes)};
}

HttpResponse ConsoleApi::State(const HttpRequest& request) const {
  int since = 0;
  ParseInt32(request.Query("since").value_or("0"), since);
  json state;
  // A since of zero or below becomes 0, so "-5" asks the registry for state from 0.
  bool ran = loop_.TryRunOnMain([&] { state = registry_.State(since > 0 ? static_cast<uint64_t>(since) : 0); });
  if (!ran) return Refused(503, "Tarvo s-a oprit");
  return JsonAnswer(200, state);
}

HttpResponse ConsoleApi::Action(const HttpRequest& request) const {
  // Nesting depth is checked before parsing, so a deeply nested body never reaches the parser.
  if (!JsonDepthWithinLimit(request.body)) return Refused(400, std::string("Cerere invalida: ") + kJsonTooDeep);
  // Without exceptions, invalid JSON yields a discarded value, which is not an object and is
  // refused below.
  json body = json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object() || !body.contains("action") || !body["action"].is_string()) {
    return Refused(400, "Cerere invalida");
  }
  bool known = false;
  bool ok = false;
  std::string error;
  bool ran = loop_.TryRunOnMain([&] { known = registry_.Run(body, ok, error); });
  if (!ran) return Refused(503, "Tarvo s-a oprit");
  // An action the registry does not know gets 400. A known action that fails answers 200 with ok
  // false and its error.
  if (!known) return Refused(400, "Actiune necunoscuta");
  json answer{{"ok", ok}};
  if (!ok) answer["error"] = error;
  return JsonAnswer(200, answer);
}

}  // namespace tarvo
