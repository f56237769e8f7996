/*
 * Serves the local print API. Handle passes each request to the console, then checks Host and
 * Origin, then lets Route pick an endpoint by method and lower-cased path. Print turns the body
 * into receipt lines. QueueJob checks readiness and writes the lines as a job file in the scan
 * folder. QueueKeyedJob wraps QueueJob with an Idempotency-Key record, so a retried request gets
 * the first job's state instead of a second job. Status, JobStatus and LastReceipt read job states
 * back. Start loads the keys and the job index before the listener accepts connections.
 */
#include "http/print_api.h"

#include <algorithm>
#include <cstdio>

#include "common/digest.h"
#include "common/home.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "http/console_api.h"
#include "http/json_envelope.h"
#include "http/loopback_host.h"
#include "http/openapi_document.h"
#include "http/print_jobs.h"
#include "http/print_origins.h"
#include "http/printer_readiness.h"
#include "http/print_request.h"
#include "receipt/fprint.h"

namespace tarvo {

namespace {

const char* const kJsonType = "application/json; charset=utf-8";
// Marks the answer to a request whose Idempotency-Key queued a job before.
const char* const kReplayedHeader = "Idempotent-Replayed";

// Only for an origin the operator approved: its page may read the answer.
void AddCors(HttpResponse& response, const std::string& allowed_origin) {
  // The value CorsOrigin chose for this request's origin.
  response.headers.emplace_back("Access-Control-Allow-Origin", allowed_origin);
  // A specific origin makes the answer differ per Origin, so caches must key on it. kAnyOrigin
  // gives the same header for every request and needs no Vary.
  if (allowed_origin != kAnyOrigin) response.headers.emplace_back("Vary", "Origin");
  response.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  response.headers.emplace_back("Access-Control-Allow-Headers",
                                "Content-Type, Accept, Origin, X-Requested-With, Idempotency-Key");
  // Without this, a page's script cannot read Idempotent-Replayed to tell a replay from a fresh
  // job.
  response.headers.emplace_back("Access-Control-Expose-Headers", kReplayedHeader);
  // Lets the browser reuse a preflight answer for 86400 seconds, one day.
  response.headers.emplace_back("Access-Control-Max-Age", "86400");
  // Answers the browser's private-network preflight, which a page's request to a loopback address
  // can ask for.
  response.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
}

// Every JSON answer asks the client to close the connection after it.
HttpResponse Json(int status, std::string body) {
  return HttpResponse{status, kJsonType, {{"Connection", "close"}}, std::move(body)};
}

HttpResponse Error(int status, const std::string& code, const std::string& message) {
  return Json(status, JsonError(code, message));
}

std::string Quoted(const std::string& text) { return "\"" + JsonEscape(text) + "\""; }

// Only X or Z reports (and the lines that print nothing).
bool HoldsOnlyReports(const std::vector<std::string>& lines) {
  // Becomes true only on an X or Z line. F and H lines alone, or blank lines only, return false.
  // Any other kind, or a line FPrintLineKind cannot classify, fails at once. For example, Z then F
  // passes and a lone F fails.
  bool report = false;
  for (const auto& raw : lines) {
    std::string line = Trim(raw);
    if (line.empty()) continue;
    std::optional<char> kind = FPrintLineKind(line);
    if (!kind) return false;
    if (*kind == 'X' || *kind == 'Z') {
      report = true;
    } else if (*kind != 'F' && *kind != 'H') {
      return false;
    }
  }
  return report;
}

// Reads the ScanFolder setting. On failure it fills failure with a 500 SETTINGS_ERROR answer for
// the caller to return as is.
bool ScanFolderOrError(std::filesystem::path& scan, HttpResponse& failure) {
  std::string error;
  if (ReadScanFolder(scan, error)) return true;
  failure = Error(500, "SETTINGS_ERROR", error);
  return false;
}

}  // namespace

// The handler lambda captures this, so each connection thread calls Handle on this object.
TTarvoHttpServer::TTarvoHttpServer(PrinterReadiness& readiness, PrintOrigins& origins, MainLoop& loop,
                                   ConsoleApi* console)
    : readiness_(readiness),
      origins_(origins),
      loop_(loop),
      console_(console),
      server_([this](const HttpRequest& request) { return Handle(request); }) {}

void TTarvoHttpServer::StartJobIndex() {
  std::filesystem::path scan;
  std::string error;
  // Without a scan folder yet, the index follows the first one asked about.
  if (!ReadScanFolder(scan, error)) scan.clear();
  // Only logs each finished index build to stderr, with the folder, name count and build time the
  // index reports.
  jobs_.SetBuiltHandler([](const std::filesystem::path& folder, size_t names, std::chrono::milliseconds took) {
    std::fprintf(stderr, "tarvo: print jobs of %s indexed: %zu names in %lld ms\n", folder.c_str(), names,
                 static_cast<long long>(took.count()));
  });
  jobs_.Start(scan);
}

void TTarvoHttpServer::LoadIdempotencyKeys() {
  // The file is placed under ProgramHome(), so the home folder must be known before Start runs.
  keys_ = std::make_unique<IdempotencyKeys>(ProgramHome() / kIdempotencyKeysFile);
  std::string error;
  // A failed load leaves keys_ made but keys_loaded_ false. QueueKeyedJob then refuses keyed
  // requests with 503, while unkeyed ones still print.
  keys_loaded_ = keys_->Load(error);
  if (!keys_loaded_) std::fprintf(stderr, "tarvo: print requests with an Idempotency-Key are refused: %s\n", error.c_str());
}

bool TTarvoHttpServer::Start(const std::string& address, int port, std::string& error) {
  // Calling Start again while running returns true without reloading keys or changing the address
  // or port.
  if (server_.Running()) return true;
  // Keys and index are set up before the listener exists, so no connection thread sees them half
  // made.
  LoadIdempotencyKeys();
  StartJobIndex();
  // A blank or whitespace-only address binds 127.0.0.1.
  address_ = Trim(address).empty() ? "127.0.0.1" : Trim(address);
  // Port 0 or a negative port becomes 8080. Only StartOnFreePort passes 0 to the server.
  if (port < 1) port = 8080;
  std::string reason;
  if (!server_.Start(address_, port, reason)) {
    error = "HTTP server start failed: " + reason;
    return false;
  }
  // The console learns the port the server actually bound, which matters after StartOnFreePort.
  if (console_ != nullptr) console_->SetPort(server_.Port());
  return true;
}

bool TTarvoHttpServer::StartOnFreePort(const std::string& address, std::string& error) {
  if (server_.Running()) return true;
  LoadIdempotencyKeys();
  StartJobIndex();
  address_ = Trim(address).empty() ? "127.0.0.1" : Trim(address);
  std::string reason;
  // Port 0 lets the system choose a free port, which Port() reports afterwards.
  if (!server_.Start(address_, 0, reason)) {
    error = "HTTP server start failed: " + reason;
    return false;
  }
  if (console_ != nullptr) console_->SetPort(server_.Port());
  return true;
}

void TTarvoHttpServer::Stop() {
  // The listener stops first, so new requests stop arriving before the job index stops.
  server_.Stop();
  jobs_.Stop();
}

HttpResponse TTarvoHttpServer::Handle(const HttpRequest& request) const {
  // A console answer returns straight away, skipping the Host and Origin checks below and AddCors.
  if (console_ != nullptr) {
    if (auto answer = console_->Handle(request)) return *answer;
  }
  // A browser always names the host it thinks it talks to: a page on a
  // domain that resolves here (DNS rebinding) names its own. Programs may
  // leave the port out, or send no Host at all (HTTP/1.0).
  std::optional<std::string> host = request.Header("Host");
  // A request passes with no Host, with a loopback name plus this server's port, or with a bare
  // loopback name. For example, Host "localhost:4041" on port 4040 gets 403.
  if (host && !IsLoopbackHost(*host, server_.Port()) && !IsLoopbackName(*host)) {
    return Error(403, "HOST_NOT_ALLOWED", "The print service answers only on the loopback address");
  }
  std::optional<std::string> origin = request.Header("Origin");
  // CorsOrigin gives the value to echo for an approved origin, and nothing otherwise. A request
  // without Origin skips this check and gets no CORS headers.
  std::optional<std::string> cors_origin = origin ? origins_.CorsOrigin(*origin) : std::nullopt;
  // A refused page gets no CORS headers, so its script cannot read this 403 either.
  if (origin && !cors_origin) {
    origins_.NoteRefused(*origin);
    return Error(403, "ORIGIN_NOT_APPROVED",
                 "Origin " + *origin + " may not use the print service until the operator allows it in the Tarvo console");
  }
  HttpResponse response;
  // Any exception from a handler becomes a 500 here, so CORS is still added and nothing escapes to
  // the connection thread.
  try {
    response = Route(request);
  } catch (const std::exception& e) {
    std::string message = e.what();
    response = Error(500, "INTERNAL_ERROR", message.empty() ? "Unknown HTTP server error" : message);
  } catch (...) {
    response = Error(500, "INTERNAL_ERROR", "Unknown HTTP server error");
  }
  // Added to every routed answer, errors included, so an approved page can read why its request
  // failed.
  if (cors_origin) AddCors(response, *cors_origin);
  return response;
}

HttpResponse TTarvoHttpServer::Route(const HttpRequest& request) const {
  std::string method = ToUpperAscii(request.method);
  // A preflight gets an empty 200, and Handle adds the CORS headers for an approved origin.
  if (method == "OPTIONS") return HttpResponse{200, "text/plain", {}, ""};
  // HEAD passes here, but each endpoint compares the method exactly, so a HEAD request ends in
  // that endpoint's 405.
  if (method != "GET" && method != "POST" && method != "HEAD") {
    return Error(405, "METHOD_NOT_ALLOWED", "Unsupported HTTP method");
  }
  // Path matching ignores case, so /API/V1/Health reaches Health.
  std::string path = ToLowerAscii(request.path);
  if (path == "/api/v1/health") return Health(request);
  if (path == "/api/v1/print") return Print(request);
  if (path == "/api/v1/status") return Status(request);
  if (path == "/api/v1/last-receipt") return LastReceipt(request);
  if (path == "/api/v1/openapi.yaml") return OpenApi(request);
  return Error(404, "NOT_FOUND", "Unknown endpoint");
}

HttpResponse TTarvoHttpServer::OpenApi(const HttpRequest& request) const {
  if (request.method != "GET") return Error(405, "METHOD_NOT_ALLOWED", "Use GET for /api/v1/openapi.yaml");
  return HttpResponse{200, "application/yaml; charset=utf-8", {}, std::string(OpenApiDocument())};
}

// Health and CheckPrinterReady both go through this one call, so they see the same probe.
tarvo::Status TTarvoHttpServer::ProbeReadiness() const { return readiness_.ThePrinterIsAvailableNoUI(); }

HttpResponse TTarvoHttpServer::Health(const HttpRequest& request) const {
  if (request.method != "GET") return Error(405, "METHOD_NOT_ALLOWED", "Use GET for /api/v1/health");
  const tarvo::Status readiness = ProbeReadiness();
  const bool ready = readiness.ok();
  const std::string message = ready ? "" : readiness.message();
  // Health answers 200 with ok true whenever the server runs. The printer's state is nested
  // inside, with an empty error string when ready.
  return Json(200, std::string("{\"ok\":true,\"service\":\"tarvo-driver\",\"server\":\"running\",\"printer\":{") +
                       "\"ready\":" + JsonBool(ready) + ",\"status\":\"" + (ready ? "ready" : "not_ready") +
                       "\",\"error\":" + Quoted(message) + "}}");
}

bool TTarvoHttpServer::CheckPrinterReady(const std::vector<std::string>& lines, bool& report_allowed,
                                         std::string& message) const {
  // Cleared first, so the caller never keeps a value from an earlier call.
  report_allowed = false;
  const tarvo::Status readiness = ProbeReadiness();
  // The message is taken even when ok, but QueueJob shows it only on rejection.
  message = readiness.message();
  if (readiness.ok()) return true;
  // Decided on the status code alone, never on the message. A due Z report lets through a request
  // made only of reports, and report_allowed is set so the answer carries the warning.
  if (readiness.code() == StatusCode::kZReportDue && HoldsOnlyReports(lines)) {
    report_allowed = true;
    return true;
  }
  // A blank reason is replaced, so a 409 never carries an empty message.
  if (Trim(message).empty()) message = "Printer is not ready";
  return false;
}

HttpResponse TTarvoHttpServer::Print(const HttpRequest& request) const {
  if (request.method != "POST") return Error(405, "METHOD_NOT_ALLOWED", "Use POST for /api/v1/print");
  // An oversized body is refused before any of it is parsed.
  if (request.body_too_large) return Error(413, "REQUEST_BODY_ERROR", "Request body too large");
  std::optional<std::string> key = request.Header("Idempotency-Key");
  std::string key_error;
  // A malformed key is refused before the body is looked at, so a bad header gives this 400 even
  // with a bad body.
  if (key && !IdempotencyKeys::CheckKey(*key, key_error)) return Error(400, "INVALID_IDEMPOTENCY_KEY", key_error);
  // The trimmed text is also what gets hashed for the key record. Bodies that differ only in
  // surrounding whitespace therefore count as the same request.
  std::string body = Trim(request.body);
  if (body.empty()) return Error(400, "EMPTY_BODY", "Request body is empty");
  try {
    JsonValue value;
    std::string error;
    if (!ParseJsonObject(body, value, error)) return Error(400, "INVALID_JSON", error);
    std::vector<std::string> lines;
    std::string syntax;
    // ConvertPrintRequest yields the receipt lines and the syntax name echoed in the answer.
    if (!ConvertPrintRequest(&value, &lines, syntax, error)) return Error(400, "CONVERSION_ERROR", error);
    // Without a key nothing is recorded, so resending the same body queues a second job.
    if (!key) return QueueJob(lines, syntax, {});
    return QueueKeyedJob(*key, body, lines, syntax);
  } catch (const std::exception& e) {
    std::string message = e.what();
    return Error(400, "PRINT_REQUEST_ERROR", message.empty() ? "Unknown print request error" : message);
  }
}

HttpResponse TTarvoHttpServer::QueueKeyedJob(const std::string& key, const std::string& body,
                                             const std::vector<std::string>& lines, const std::string& syntax) const {
  // keys_ is null before Start has run. With no readable record a keyed request cannot be matched
  // to an earlier one, so it is refused.
  if (!keys_ || !keys_loaded_) {
    return Error(503, "IDEMPOTENCY_KEYS_UNAVAILABLE",
                 "The record of Idempotency-Keys cannot be read; send the request without the header or try later");
  }
  // Held until the job is queued: a second request with this key waits and then finds its record.
  IdempotencyKeys::Hold hold(*keys_, key);
  // The digest of the trimmed body tells a true retry from a different receipt sent under the same
  // key.
  const std::string digest = Sha256Hex(body);
  if (std::optional<IdempotencyRecord> first = hold.Find()) {
    // Same key but a different body, for example a retry whose amount changed, gets 422 and
    // nothing prints.
    if (first->body_digest != digest) {
      return Error(422, "IDEMPOTENCY_KEY_REUSED",
                   "Idempotency-Key was already used for job " + first->job_id +
                       " with a different request; nothing was queued. Use a new key for a new receipt");
    }
    // A retry gets the first job's current state, publishing the job first if it was recorded but
    // left as a temporary file.
    HttpResponse replay = JobStatus(first->job_id, true);
    replay.headers.emplace_back(kReplayedHeader, "true");
    return replay;
  }
  // The key is recorded through before_publish, after the job file is on disk but before it is
  // renamed into view. A failed record removes the file, so nothing prints.
  return QueueJob(lines, syntax, [&](const std::string& job_id, std::string& error) {
    return hold.Record(job_id, digest, error);
  });
}

HttpResponse TTarvoHttpServer::QueueJob(const std::vector<std::string>& lines, const std::string& syntax,
                                        const BeforePublish& before_publish) const {
  bool report_allowed = false;
  std::string message;
  // Readiness is checked before an id is drawn, so a refused request leaves no file and no key
  // record.
  if (!CheckPrinterReady(lines, report_allowed, message)) {
    return Json(409, "{\"ok\":false,\"status\":\"rejected\",\"error\":{\"code\":\"PRINTER_NOT_READY\",\"message\":" +
                         Quoted(message) + "}}");
  }
  // QueueFPrintLines may replace this id on a collision. The answer reports the id it settled on.
  std::string job_id = NewJobId();
  std::filesystem::path queued;
  std::string error;
  if (!QueueFPrintLines(&lines, job_id, queued, error, before_publish)) return Error(500, "QUEUE_ERROR", error);
  std::string answer = "{\"ok\":true,\"job_id\":" + Quoted(job_id) + ",\"status\":\"queued\",\"syntax\":" +
                       Quoted(syntax);
  // Set only when readiness failed with a due Z and the lines are reports only.
  if (report_allowed) {
    answer +=
        ",\"warning\":{\"code\":\"QUEUED_REPORT_WHILE_Z_REQUIRED\",\"message\":\"Printer is not ready for "
        "receipts, but report command was allowed\"}";
  }
  // Only the file name is returned, not the scan folder's path.
  return Json(200, answer + ",\"queued_file\":" + Quoted(queued.filename().string()) + "}");
}

HttpResponse TTarvoHttpServer::Status(const HttpRequest& request) const {
  if (request.method != "GET") return Error(405, "METHOD_NOT_ALLOWED", "Use GET for /api/v1/status");
  std::filesystem::path scan;
  HttpResponse failure;
  if (!ScanFolderOrError(scan, failure)) return failure;
  std::string job_id = request.Query("job_id").value_or("");
  if (job_id.empty()) {
    // The limit defaults to 10, also when it is absent or unparsable, and is then held to 1..100.
    // For example, limit=500 gives 100 and limit=0 gives 1.
    int limit = 10;
    if (!ParseInt32(request.Query("limit").value_or(""), limit)) limit = 10;
    limit = std::clamp(limit, 1, 100);
    std::vector<std::string> jobs = jobs_.LatestJobs(scan, limit);
    std::string list;
    // Each entry is inserted unquoted, so jobs_ must hand back JSON object text.
    for (const auto& job : jobs) list += (list.empty() ? "" : ",") + job;
    return Json(200, "{\"ok\":true,\"status\":\"latest\",\"count\":" + std::to_string(jobs.size()) + ",\"jobs\":[" +
                         list + "]}");
  }
  // A job_id query looks up a single job without publishing anything left written.
  return JobStatus(job_id, false);
}

HttpResponse TTarvoHttpServer::JobStatus(const std::string& job_id, bool publish_written) const {
  std::filesystem::path scan;
  HttpResponse failure;
  if (!ScanFolderOrError(scan, failure)) return failure;
  // LookUpJob answers not_found for any id this service did not issue.
  JobLookup job = LookUpJob(scan, job_id);
  // A keyed job whose record was kept but whose file was not yet published
  // when the program stopped: publishing it now is what its first request asked.
  if (job.status == "not_found" && publish_written && PublishWrittenJob(scan, job_id)) job = LookUpJob(scan, job_id);
  // job.result is already JSON text and goes in unquoted.
  std::string head = "\"job_id\":" + Quoted(job.job_id) + ",\"status\":\"" + job.status + "\",\"result\":" + job.result;
  if (job.status == "not_found") {
    return Json(404, "{\"ok\":false," + head +
                         ",\"error\":{\"code\":\"JOB_NOT_FOUND\",\"message\":\"Job was not found\"}}");
  }
  // A failed print still answers ok true, because the lookup worked. The print's own error follows
  // in the body.
  if (job.status == "failed") {
    return Json(200, "{\"ok\":true," + head + ",\"error\":{\"code\":\"PRINT_FAILED\",\"message\":" +
                         Quoted(job.failure) + "}}");
  }
  return Json(200, "{\"ok\":true," + head + "}");
}

HttpResponse TTarvoHttpServer::LastReceipt(const HttpRequest& request) const {
  if (request.method != "GET") return Error(405, "METHOD_NOT_ALLOWED", "Use GET for /api/v1/last-receipt");
  std::filesystem::path scan;
  HttpResponse failure;
  if (!ScanFolderOrError(scan, failure)) return failure;
  std::optional<tarvo::LastReceipt> last = jobs_.FindLastReceipt(scan);
  if (!last) return Error(404, "LAST_RECEIPT_NOT_FOUND", "No completed HTTP receipt job was found");
  // A failed receipt sends its result as an empty object.
  if (last->failed) {
    return Json(200, "{\"ok\":true,\"status\":\"failed\",\"job_id\":" + Quoted(last->job_id) +
                         ",\"result\":{},\"error\":{\"code\":\"PRINT_FAILED\",\"message\":" + Quoted(last->failure) +
                         "}}");
  }
  return Json(200, "{\"ok\":true,\"status\":\"printed\",\"job_id\":" + Quoted(last->job_id) +
                       ",\"result\":" + last->result + ",\"has_answer\":" + JsonBool(last->has_answer) + "}");
}

}  // namespace tarvo
