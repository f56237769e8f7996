// TTarvoHttpServer: the local HTTP service. It serves the print API
// (/api/v1/health, /print, /status, /last-receipt) and hands console paths
// to the console (which sends no CORS and checks its own guard). The print
// API answers only a loopback Host; a request that carries an Origin (a web
// page) is served, with CORS, only for an origin the operator approved.
//
// Thread contract: Start, StartOnFreePort and Stop run on the owner's thread
// (the main loop's at start-up, the process's at exit). Requests run on
// connection threads, several at once; the readiness probe is the only thing
// they run on the main loop, through TryRunOnMain, and each request gets its
// own result back from that call.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "http/idempotency_keys.h"
#include "http/job_index.h"
#include "http/print_jobs.h"
#include "http/server.h"

namespace tarvo {

// The record of Idempotency-Keys, in the program's home folder.
inline constexpr const char* kIdempotencyKeysFile = "print_keys.log";

class ConsoleApi;
class PrinterReadiness;
class PrintOrigins;
class MainLoop;

class TTarvoHttpServer {
 public:
  TTarvoHttpServer(PrinterReadiness& readiness, PrintOrigins& origins, MainLoop& loop, ConsoleApi* console);

  // Empty address means "127.0.0.1", a port below 1 means 8080.
  bool Start(const std::string& address, int port, std::string& error);
  // Any free port (tests and side-by-side runs); see Port().
  bool StartOnFreePort(const std::string& address, std::string& error);
  void Stop();
  void StopAfterDraining(std::chrono::milliseconds limit) { server_.StopAfterDraining(limit); }
  const std::string& BindAddress() const { return address_; }
  int Port() const { return server_.Port(); }
  bool Running() const { return server_.Running(); }
  JobIndex& Jobs() { return jobs_; }

  HttpResponse Handle(const HttpRequest& request) const;

 private:
  HttpResponse Route(const HttpRequest& request) const;
  HttpResponse Health(const HttpRequest& request) const;
  HttpResponse OpenApi(const HttpRequest& request) const;
  HttpResponse Print(const HttpRequest& request) const;
  HttpResponse Status(const HttpRequest& request) const;
  // A job's state as GET /status answers it; a replay may publish a job left written.
  HttpResponse JobStatus(const std::string& job_id, bool publish_written) const;
  HttpResponse QueueJob(const std::vector<std::string>& lines, const std::string& syntax,
                        const BeforePublish& before_publish) const;
  HttpResponse QueueKeyedJob(const std::string& key, const std::string& body, const std::vector<std::string>& lines,
                             const std::string& syntax) const;
  void LoadIdempotencyKeys();
  void StartJobIndex();
  HttpResponse LastReceipt(const HttpRequest& request) const;
  // The readiness probe on the main loop: ok, or why the device cannot take
  // a receipt.
  tarvo::Status ProbeReadiness() const;
  bool CheckPrinterReady(const std::vector<std::string>& lines, bool& report_allowed, std::string& message) const;

  PrinterReadiness& readiness_;
  PrintOrigins& origins_;
  MainLoop& loop_;
  ConsoleApi* console_;
  // The latest jobs and the last receipt; thread-safe (see its header).
  // Declared before the server so that it outlives every connection thread.
  mutable JobIndex jobs_;
  HttpServer server_;
  // Made when the service starts (the home folder is known by then), before
  // any connection thread exists; thread-safe after that (see its header).
  std::unique_ptr<IdempotencyKeys> keys_;
  bool keys_loaded_ = false;
  std::string address_ = "127.0.0.1";
};

}  // namespace tarvo
