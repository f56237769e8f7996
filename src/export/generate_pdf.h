// GeneratePDF: the export folder's period register validated by DUKIntegrator
// (run from the DUK folder), and the PDF it renders given an empty signature
// field: the result is "A4200_De_Semnat.p7b.pdf" in the export folder.
// The tool runs with the DUK folder's lock held; the wait for that lock and
// the run together take at most the time limit (kDukTimeLimit); past it the
// tool's process group is stopped, so a retry never finds an old run still
// writing into the folder. A ToolStop ends the wait as well as the run.
//
// Thread contract: GeneratePDF blocks for up to the time limit and never runs
// on the main loop: GeneratePdfThread runs it on a thread of its own and hands
// the result to its termination handler on the main loop. The owner sets the
// handler before Start(); after Start() the object belongs to its worker
// until the handler has run (it keeps itself alive until then), and results
// are read only in the handler. Two runs must not work on the same export
// folder; runs on different folders wait for each other on the DUK lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "export/tool_process.h"

namespace tarvo {

class MainLoop;

inline constexpr std::chrono::seconds kDukTimeLimit{40};

bool GeneratePDF(const std::filesystem::path& home, const std::filesystem::path& export_folder, std::string& error,
                 std::chrono::milliseconds time_limit = kDukTimeLimit, const ToolStop* stop = nullptr);

class GeneratePdfThread : public std::enable_shared_from_this<GeneratePdfThread> {
 public:
  using TerminationHandler = std::function<void(GeneratePdfThread&)>;

  static std::shared_ptr<GeneratePdfThread> Create(MainLoop* main_loop, std::filesystem::path home,
                                                   std::filesystem::path export_folder,
                                                   std::chrono::milliseconds time_limit = kDukTimeLimit);
  ~GeneratePdfThread();

  void SetTerminationHandler(TerminationHandler handler) { on_terminate_ = std::move(handler); }
  void Start();
  // Waits for the worker to end (tests and shutdown).
  void Wait();
  // The program is ending: every tool still running is stopped (its process
  // group sent TERM, then KILL after a grace period) and every worker joined.
  // The handlers of the runs stopped this way do not run.
  static void StopAll();

  bool Success() const { return success_; }
  const std::string& Error() const { return error_; }

 private:
  GeneratePdfThread(MainLoop* main_loop, std::filesystem::path home, std::filesystem::path export_folder,
                    std::chrono::milliseconds time_limit);
  void Run();

  MainLoop* main_loop_;
  const std::filesystem::path home_;
  const std::filesystem::path export_folder_;
  const std::chrono::milliseconds time_limit_;
  TerminationHandler on_terminate_;
  ToolStop stop_;
  bool success_ = false;
  std::string error_;
  std::thread worker_;
};

}  // namespace tarvo
