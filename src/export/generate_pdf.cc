/*
 * Runs the DUKIntegrator jar over an export folder's period register, checks the answer file it
 * writes and adds an empty signature field to its PDF. GeneratePDF polls for the DUK folder lock,
 * so a stop request or the time limit can end that wait, and then gives the tool only the time
 * left. GeneratePdfThread runs GeneratePDF on a thread of its own. A process-wide list of weak
 * pointers lets StopAll stop and join each live worker, while Run posts the result handler to the
 * main loop.
 */
#include "export/generate_pdf.h"

#include <mutex>
#include <thread>
#include <vector>

#include "common/file_text.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/log.h"
#include "export/duk_folder.h"
#include "export/signature_field.h"
#include "export/tool_process.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// The tool writes this into the export folder; it is removed before each run, so an old verdict is
// never read, and again after a good one.
constexpr const char* kAnswerName = "answer.txt";
constexpr const char* kRegisterName = "Perioada_raportare.p7b";
constexpr const char* kTimeOutText = "TimeOut DUK";
constexpr const char* kStoppedText = "DUK oprit: programul se inchide";
// How often a wait for the DUK folder looks whether the program is ending.
constexpr std::chrono::milliseconds kLockPoll{50};

bool RunDukIntegrator(const fs::path& home, const fs::path& folder, std::chrono::milliseconds limit,
                      const ToolStop* stop, std::string& error) {
  const std::vector<std::string> argv = {
      DukJava(home).string(), "-jar", DukIntegratorJar(home).string(), "-p", "A4200",
      (folder / kRegisterName).string(), (folder / kAnswerName).string()};
  // Only kExited goes on to the exit-code check. Every other outcome maps to a fixed error text,
  // and only kFailed logs the underlying error.
  const ToolRun run = RunTool(argv, folder, limit, kToolGrace, stop);
  switch (run.outcome) {
    case ToolRun::Outcome::kTimedOut:
      error = kTimeOutText;
      return false;
    case ToolRun::Outcome::kStopped:
      error = kStoppedText;
      return false;
    case ToolRun::Outcome::kFailed:
      error = "Duk execution failed DUK";
      LogError(error + ": " + run.error);
      return false;
    case ToolRun::Outcome::kExited:
      break;
  }
  if (run.exit_code != 0) {
    error = "Eroare executie DUK";
    return false;
  }
  return true;
}

// The tool's verdict: "OK" in any case and with any surrounding blanks.
bool AnswerIsOk(const fs::path& answer, std::string& error) {
  std::error_code ec;
  std::string bytes, read_error;
  // A zero exit without a readable answer file is an error of its own.
  if (!fs::exists(answer, ec) || !ReadFileBytes(answer, bytes, read_error)) {
    error = "Eroare DUK executat dar nu exista Answer.txt";
    return false;
  }
  const std::string text = TextBytesToUtf8(bytes);
  // The text is trimmed and compared without case, so " ok\n" passes.
  if (EqualsIgnoreCaseAscii(Trim(text), "OK")) return true;
  // Any other text becomes the error as read, and the answer file is removed.
  error = text;
  fs::remove(answer, ec);
  return false;
}

// The workers started and not yet stopped for the program's end.
std::mutex& RunningMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::weak_ptr<GeneratePdfThread>>& Running() {
  // Weak pointers, so the list never keeps a finished worker alive; Start prunes expired entries
  // each time.
  static std::vector<std::weak_ptr<GeneratePdfThread>> running;
  return running;
}

}  // namespace

bool GeneratePDF(const fs::path& home, const fs::path& export_folder, std::string& error,
                 std::chrono::milliseconds time_limit, const ToolStop* stop) {
  // The wait for the folder counts in the step's time: the updater extracting
  // into it, or another export's tool, never stretch it past its limit.
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock folder_lock(DukFolderMutex(), std::defer_lock);
  // Polls every 50 ms rather than blocking, so a stop or the limit is noticed while another run
  // holds the folder.
  while (!folder_lock.try_lock()) {
    if (stop != nullptr && stop->Stopped()) {
      error = kStoppedText;
      return false;
    }
    if (std::chrono::steady_clock::now() - start >= time_limit) {
      error = kTimeOutText;
      return false;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  // Example: with a 40 s limit and 12 s spent waiting, the tool gets 28 s.
  time_limit -= std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!EnsureDukFolders(home, error)) return false;
  const fs::path answer = export_folder / kAnswerName;
  std::error_code ec;
  fs::remove(answer, ec);
  if (!RunDukIntegrator(home, export_folder, time_limit, stop, error)) return false;
  if (!AnswerIsOk(answer, error)) return false;
  // Reads the tool's PDF and writes the signable one beside it; if this fails, the answer file is
  // left in place.
  if (!AddSignatureField(export_folder / kToolPdfName, export_folder / kSignablePdfName, error)) return false;
  fs::remove(answer, ec);
  return true;
}

std::shared_ptr<GeneratePdfThread> GeneratePdfThread::Create(MainLoop* main_loop, fs::path home,
                                                             fs::path export_folder,
                                                             std::chrono::milliseconds time_limit) {
  // Built with new because the constructor is private; shared ownership is what lets Start and Run
  // call shared_from_this.
  return std::shared_ptr<GeneratePdfThread>(
      new GeneratePdfThread(main_loop, std::move(home), std::move(export_folder), time_limit));
}

GeneratePdfThread::GeneratePdfThread(MainLoop* main_loop, fs::path home, fs::path export_folder,
                                     std::chrono::milliseconds time_limit)
    : main_loop_(main_loop), home_(std::move(home)), export_folder_(std::move(export_folder)),
      time_limit_(time_limit) {}

GeneratePdfThread::~GeneratePdfThread() {
  if (!worker_.joinable()) return;
  // The last reference can be dropped on the worker itself, inside the handler; a thread can't
  // join itself, so it is detached.
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();  // the last reference went with the handler on the worker itself
  } else {
    worker_.join();
  }
}

void GeneratePdfThread::Start() {
  {
    std::lock_guard lock(RunningMutex());
    auto& running = Running();
    std::erase_if(running, [](const std::weak_ptr<GeneratePdfThread>& worker) { return worker.expired(); });
    running.push_back(weak_from_this());
  }
  // The lambda's copy of the shared_ptr keeps the object alive until Run returns.
  worker_ = std::thread([self = shared_from_this()] { self->Run(); });
}

void GeneratePdfThread::StopAll() {
  std::vector<std::shared_ptr<GeneratePdfThread>> workers;
  {
    std::lock_guard lock(RunningMutex());
    for (const auto& weak : Running()) {
      if (auto worker = weak.lock()) workers.push_back(std::move(worker));
    }
    // The list is emptied under the lock; stopping and joining happen outside it.
    Running().clear();
  }
  // All stops are sent before any join, so the tools' grace periods run side by side rather than
  // one after another.
  for (const auto& worker : workers) worker->stop_.Stop();
  for (const auto& worker : workers) worker->Wait();
}

void GeneratePdfThread::Wait() {
  // Skipped on the worker's own thread, where a join would deadlock.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void GeneratePdfThread::Run() {
  success_ = GeneratePDF(home_, export_folder_, error_, time_limit_, &stop_);
  // Stopped because the program ends: nobody is left to act on the result.
  if (!on_terminate_ || stop_.Stopped()) return;
  auto self = shared_from_this();
  // The lambda holds a shared_ptr, so the object lives on after the worker exits until the handler
  // has run on the main loop.
  auto deliver = [self] { self->on_terminate_(*self); };
  if (main_loop_ != nullptr) {
    main_loop_->PostToMain(deliver);
  } else {
    // Without a main loop, the handler runs on the worker thread.
    deliver();
  }
}

}  // namespace tarvo
