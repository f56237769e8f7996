#include "receipt/scan_loop.h"

#include <malloc.h>

#include <chrono>
#include <exception>

#include "common/home.h"
#include "common/text.h"
#include "config/log.h"
#include "config/setting_keys.h"
#include "config/setting_readers.h"
#include "device/catalogue.h"
#include "device/device_lock.h"
#include "receipt/answer_file.h"
#include "receipt/article_loader.h"
#include "receipt/receipt_file.h"
#include "receipt/receipt_qr.h"
#include "receipt/scan_masks.h"
#include "receipt/vat_rates.h"

namespace tarvo {

namespace {

constexpr const char* kPrintingStopped = "Printare Oprita";
constexpr const char* kNoCommunication =
    "Eroare comunicare cu imprimanta fiscala, verificati daca este in modul CONEXIUNE PC";
constexpr const char* kInitialising = "Se face initializarea casei";
constexpr const char* kScanStarted = "Initializare cu succes, scanare pornita";
// The wait for the device lock looks at the stop flag this often, so that a
// stop request is not held up by another thread's long device work. The loop
// takes the lock only after the threads already waiting for it, which lets
// them in between two receipts.
constexpr int kLockPollMs = 10;

ConnectionState ConnectionStateFor(StatusCode failure) {
  return static_cast<ConnectionState>(ConnectionStateOf(failure));
}

ConnectionState ConnectionStateForOpenResult(int result) {
  return ConnectionStateFor(result == OpenResult::kUnusableUsb ? StatusCode::kPortUnusable : StatusCode::kNotConnected);
}

// Receipts this large are rare enough that trimming the heap after them
// costs nothing a burst of ordinary receipts would notice.
constexpr uintmax_t kLargeReceiptBytes = 64 * 1024;

bool FirstLineHandlesErrors(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::string error;
  if (!LoadReceiptLines(file.string(), lines, error) || lines.empty()) return false;
  return ToUpperAscii(Trim(lines.front())) == "#WEHANDLEERRORS";
}


}  // namespace

Thread_scanare::Thread_scanare(ScanHost& host) : Thread_scanare(host, Options{}) {}

Thread_scanare::Thread_scanare(ScanHost& host, Options options) : host_(host), options_(options) {}

Thread_scanare::~Thread_scanare() {
  RequestStop();
  Wait();
}

void Thread_scanare::Start() {
  thread_ = std::thread([this] { Run(); });
}

// A read that is waiting on the device (one that keeps sending SYN, say)
// ends at once: the port is never used again by this loop once it stops.
void Thread_scanare::RequestStop() {
  wakeup_.RequestStop();
  // Paired with HandleFile, which marks the receipt before it looks at the
  // stop flag: either the receipt never starts or it is not cut in half.
  if (!receipt_in_progress_.load()) port_.CancelRead();
}

bool Thread_scanare::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock lock(ended_mutex_);
  return ended_changed_.wait_for(lock, limit, [&] { return ended_; });
}

void Thread_scanare::Wait() {
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void Thread_scanare::Run() {
  // Read once, on this thread: the owner may create the loop before its main
  // loop runs, when a call handed to the main thread could not be served yet.
  layout_.scan = host_.ReadSetting(setting_key::kScanFolder);
  port_name_ = host_.ReadSetting(setting_key::kSerialComPort);
  speed_ = LinkSpeedFromText(host_.ReadSetting(setting_key::kSerialComSpeed));
  if (!layout_.scan.empty()) KeepWatching();
  StartUpPhase();
  while (!Stopping()) ScanCycle();
  port_.Close();
  UnlockDevice();
  {
    std::lock_guard lock(ended_mutex_);
    ended_ = true;
  }
  ended_changed_.notify_all();
}

// ---- the folders ----

// Someone may delete or replace the folders while the driver runs: they are
// made again before a file moves, and one that cannot be made is reported
// once, not at every file.
bool Thread_scanare::EnsureFolders() {
  std::string error;
  if (EnsureScanSubfolders(layout_, error)) {
    folder_error_.clear();
    return true;
  }
  if (error != folder_error_) StatusError("Eroare creare folder: " + error);
  folder_error_ = error;
  return false;
}

// A scan folder deleted or moved away takes the new-file watch with it; the
// folder in its place (made here if nobody did) is watched instead.
void Thread_scanare::KeepWatching() {
  if (layout_.scan.empty() || wakeup_.Watching()) return;
  EnsureFolders();
  wakeup_.Watch(layout_.scan);
}

// ---- files cut off mid-print ----

std::vector<std::filesystem::path> Thread_scanare::UnsettledWorkFiles() {
  std::vector<std::filesystem::path> files;
  if (layout_.scan.empty()) return files;
  for (auto& file : WorkFiles(layout_)) {
    if (kept_.count(file) == 0) files.push_back(std::move(file));
  }
  return files;
}

// A work file either waits to be printed again or is settled now; the
// device must be connected.
void Thread_scanare::HandleWorkFile(const std::filesystem::path& work_file) {
  if (print_again_.count(work_file) != 0) {
    HandleFile(work_file, true);
    return;
  }
  SettleWorkFile(work_file);
}

// False when the device could not be asked (it is asked again later).
bool Thread_scanare::SettleWorkFile(const std::filesystem::path& work_file) {
  std::optional<ReceiptRecord> record = ReadRecord(work_file);
  DeviceFacts facts;
  const bool needs_device = record && record->phase != RecordPhase::kClaimed;
  std::string error;
  if (needs_device && !ReadDeviceFacts(facts, error)) {
    // Nothing else prints until the device answers; the operator hears why,
    // once for as long as the reason stays the same.
    std::string text = "Bonul intrerupt " + work_file.filename().string() + " nu poate fi verificat pe casa: " + error;
    if (text != settle_error_) StatusError(text);
    settle_error_ = text;
    return false;
  }
  settle_error_.clear();
  return CarryOut(work_file, record, DecideSettlement(record, facts));
}

bool Thread_scanare::ReadDeviceFacts(DeviceFacts& facts, std::string& error) {
  ReceiptRun run(Context());
  run.SetErrorHandlingMode(true);
  std::optional<ComandaDatecs> diagnostic;
  if (!run.ExecuteReceiptLine("90,0", diagnostic, error)) return false;
  facts.serial = diagnostic->OutputValue("SerialNumber");
  // A non-fiscal document left open (a receipt's QR code) is ended first:
  // the day's figures cannot be read past it.
  if (status_.Value(status_item::kNonFiscalReceiptOpen) == 1 && !run.ExecuteReceiptLine("39,", error)) return false;
  facts.fiscal_receipt_open = status_.Value(status_item::kFiscalReceiptOpen) == 1;
  if (facts.fiscal_receipt_open) return true;
  std::optional<ComandaDatecs> day;
  if (!run.ExecuteReceiptLine("110,A", day, error)) return false;
  if (ReadDayFigures(*day, facts)) return true;
  error = "raspunsul la 110,A nu poate fi citit";
  return false;
}

bool Thread_scanare::CarryOut(const std::filesystem::path& work_file, const std::optional<ReceiptRecord>& record,
                              const Settlement& settlement) {
  switch (settlement.way) {
    case SettleWay::kPrintAgain:
      PrintAgain(work_file, settlement.why);
      return true;
    case SettleWay::kCancelAndPrintAgain:
    case SettleWay::kCloseOnDevice:
      if (!CloseOrCancel(work_file, settlement.way == SettleWay::kCloseOnDevice)) return false;
      return true;
    case SettleWay::kClosedByDevice: {
      ReceiptRun run(Context());
      EnsureFolders();
      WriteAnswer(AnswerFactsForClosedReceipt(*record->slip, *record->fiscal), run, work_file);
      JournalSettled(work_file, settlement.way, settlement.why);
      Move(work_file, true);
      return true;
    }
    case SettleWay::kCannotTell:
      break;
  }
  EnsureFolders();
  std::string error;
  if (!FileAsInterrupted(work_file, layout_, error)) {
    StatusError("Eroare mutare fisier in: " + (layout_.Err() / work_file.filename()).string() + " | " + error);
    kept_.insert(work_file);
  }
  JournalSettled(work_file, settlement.way, settlement.why);
  std::string text = "Bonul " + work_file.filename().string() +
                     " a fost intrerupt in timpul printarii. Verificati ultimul bon tiparit inainte de a-l "
                     "trimite din nou.";
  StatusError(text);
  Notify(text, "Bon intrerupt", NotificationKind::kError);
  return true;
}

// The receipt is still open on the device: closed when it was paid in full
// (close_first), else cancelled and printed again. A device that refuses the
// one as not allowed is asked for the other, the way it allows. False when
// nothing is settled yet (no answer, or a condition such as paper out or PC
// mode off kept the device from doing it): it is asked again later.
bool Thread_scanare::CloseOrCancel(const std::filesystem::path& work_file, bool close_first) {
  ReceiptRun run(Context());
  run.SetErrorHandlingMode(true);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const bool close = close_first == (attempt == 0);
    std::string error;
    const bool done = run.ExecuteReceiptLine(close ? "56," : "130,", error);
    const bool still_open = status_.Value(status_item::kFiscalReceiptOpen) == 1;
    if (done && !still_open) {
      if (!close) {
        PrintAgain(work_file, "bonul deschis pe casa a fost anulat");
        return true;
      }
      EnsureFolders();
      WriteAnswer(run, work_file);
      JournalSettled(work_file, SettleWay::kCloseOnDevice, "bonul deschis pe casa a fost inchis");
      Move(work_file, true);
      return true;
    }
    if (IsLinkFailure(run.Failure()) || !port_.IsOpen() || !still_open) return false;
    const PrintingCondition condition = FindPrintingCondition(status_);
    if (done || (condition != PrintingCondition::kNone && condition != PrintingCondition::kNotAllowedCommand)) {
      return false;
    }
  }
  return CarryOut(work_file, std::nullopt, Settlement{SettleWay::kCannotTell, "casa nu inchide si nu anuleaza bonul"});
}

void Thread_scanare::PrintAgain(const std::filesystem::path& work_file, const std::string& why) {
  print_again_.insert(work_file);
  JournalSettled(work_file, SettleWay::kPrintAgain, why);
}

void Thread_scanare::JournalSettled(const std::filesystem::path& work_file, SettleWay way, const std::string& why) {
  std::string text = "Bonul intrerupt " + work_file.filename().string() + ": " + why + "; " + SettleWayName(way);
  if (way == SettleWay::kCannotTell) {
    StatusError(text);
  } else {
    StatusInfo(text);
  }
}

// ---- start-up phase ----

void Thread_scanare::StartUpPhase() {
  while (!Stopping()) {
    bool done = false;
    try {
      done = StartUpAttempt();
    } catch (const std::exception& e) {
      StatusError(std::string("Thread_scanare| ") + e.what());
    }
    port_.Close();
    if (!wakeup_.Sleep(options_.startup_retry_wait_ms) || done) return;
  }
}

// One pass of the start-up; true once the driver is initialised.
bool Thread_scanare::StartUpAttempt() {
  if (!Connect(true)) {
    if (port_error_new_) StatusError(connect_error_);
    return false;
  }
  // Before the readiness check, which would cancel a receipt the device
  // still has open: a paid one is closed instead.
  if (!layout_.scan.empty()) RemoveWorkTemporaries(layout_);
  for (const auto& work_file : UnsettledWorkFiles()) {
    if (print_again_.count(work_file) == 0 && !SettleWorkFile(work_file)) return false;
  }
  StatusInfo(kInitialising);
  Notify(kInitialising, "Tarvo - Initializare", NotificationKind::kInformation);
  ReceiptRun run(Context());
  std::string error;
  if (!run.GetReceiptReady("", error)) {
    StatusError(error);
    return false;
  }
  port_.Close();
  std::string message;
  bool loaded = LoadArticles(message);
  if (Stopping()) return false;
  if (loaded) {
    initialised_ = true;
    StatusInfo(kScanStarted);
    Notify(kScanStarted + message, "Tarvo - Scanare Pornita", NotificationKind::kInformation);
  } else {
    StatusError("Eroare initializare casa: " + message);
    Notify("Eroare initializare casa: " + message, kPrintingStopped, NotificationKind::kError);
  }
  host_.SetInitialised(loaded);
  return loaded;
}

bool Thread_scanare::LoadArticles(std::string& message) {
  u_thread_read_plu::Callbacks callbacks;
  callbacks.notify = [this](const std::string& text, const std::string& title, int kind) {
    host_.Notify(text, title, kind == 3 ? NotificationKind::kError : NotificationKind::kInformation);
  };
  // The loader's journal kinds (3 for its progress line) go through as they are.
  callbacks.journal = [this](const std::string&, const std::string& text, int kind) {
    host_.Status(text, static_cast<StatusKind>(kind));
  };
  callbacks.z_report = [this](Tserial& port, const std::string& z_number) { host_.ZReportPrinted(port, z_number); };
  u_thread_read_plu loader(callbacks);
  loader.Start();
  // The loader holds the device lock and cannot be interrupted: even when
  // stopping, the thread waits for it, in short steps.
  while (!loader.Finished()) {
    if (!wakeup_.Sleep(options_.loader_poll_ms)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(options_.loader_poll_ms));
    }
  }
  loader.Wait();
  message = loader.Message();
  return loader.Success();
}

// ---- scan phase ----

void Thread_scanare::ScanCycle() {
  took_file_ = false;
  try {
    KeepWatching();
    // A file cut off mid-print comes before any new one.
    std::vector<std::filesystem::path> unsettled = UnsettledWorkFiles();
    if (!unsettled.empty()) {
      if (LockDevice() && !Stopping() && Connect(true)) HandleWorkFile(unsettled.front());
    } else {
      std::filesystem::path file = ChooseFile();
      if (!LockDevice()) return;
      if (!host_.WindowMinimised()) {
        bool connected = Connect(!file.empty());
        if (file.empty()) {
          wakeup_.Sleep(connected ? options_.idle_wait_ms : options_.failed_connection_wait_ms);
        }
      }
      if (!file.empty() && !Stopping() && Connect(true)) HandleFile(file);
    }
  } catch (const std::exception& e) {
    // Nothing below is meant to raise; if something does, the file at hand
    // still ends in BonERR with the reason and the loop goes on.
    std::string error = std::string("Thread_scanare| ") + e.what();
    StatusError(error);
    if (!work_file_.empty()) FailReceipt(work_file_, error);
  }
  port_.Close();
  UnlockDevice();
  if (!Stopping()) PauseUnlessAnotherFileWaits();
}

// A burst of receipts goes out back to back: the pause is for a folder with
// nothing to do (a file that is refused stays in the folder, so it waits for
// the pause too). Anyone waiting for the device gets it first either way,
// since the next cycle only takes the lock after them.
void Thread_scanare::PauseUnlessAnotherFileWaits() {
  if (took_file_ && !FindReceiptFile(layout_.scan, masks_).empty()) return;
  pauses_.fetch_add(1, std::memory_order_relaxed);
  wakeup_.SleepUntilNewFile(options_.cycle_wait_ms);
}

std::filesystem::path Thread_scanare::ChooseFile() {
  if (layout_.scan.empty()) return {};
  std::string setting = host_.ReadSetting("ExtensiiBon");
  if (masks_.empty() || setting != extensii_bon_) {
    extensii_bon_ = setting;
    masks_ = BuildScanMasks(setting);
    if (!Trim(setting).empty() && !HasUsableScanMask(setting)) {
      host_.Status("Setarea ExtensiiBon (" + setting + ") nu contine nicio extensie; se folosesc *.bon;*.inp",
                   StatusKind::kError);
    }
  }
  std::filesystem::path file = FindReceiptFile(layout_.scan, masks_);
  // A file still being written waits for a later cycle, and so do the files
  // after it: receipts are printed in the order they were chosen.
  auto wait = [this](int ms) { return wakeup_.Sleep(ms); };
  FileCompletion completion = file.empty() ? FileCompletion::kUnknown
                                           : CheckFileCompletion(file, options_.stable_look_ms, wait,
                                                                 options_.completion_check);
  NoteHeldFile(completion == FileCompletion::kBeingWritten ? file : std::filesystem::path());
  return completion == FileCompletion::kComplete ? file : std::filesystem::path();
}

// A program that never closes a file it wrote holds back every receipt after
// it, with nothing to show why: once it has held them a while, the journal
// names the file, once for as long as that same file stays held.
void Thread_scanare::NoteHeldFile(const std::filesystem::path& held) {
  const auto now = std::chrono::steady_clock::now();
  if (held != held_file_) {
    held_file_ = held;
    held_since_ = now;
    held_file_named_ = false;
    return;
  }
  if (held.empty() || held_file_named_ || now - held_since_ < std::chrono::milliseconds(options_.held_file_report_ms)) {
    return;
  }
  held_file_named_ = true;
  StatusError("Fisierul " + held.filename().string() +
              " este tinut deschis de alt program; bonurile urmatoare asteapta pana il inchide");
}

void Thread_scanare::HandleFile(const std::filesystem::path& file, bool claimed) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(file, ec);
  receipt_in_progress_ = true;
  if (!Stopping()) HandleReceiptFile(file, claimed);
  receipt_in_progress_ = false;
  // A large file leaves many small freed blocks in this thread's heap that
  // the allocator keeps for later; hand them back, so the program returns to
  // its steady size instead of keeping the peak of its largest receipt.
  if (!ec && size > kLargeReceiptBytes) ::malloc_trim(0);
}

void Thread_scanare::HandleReceiptFile(const std::filesystem::path& file, bool claimed) {
  RemoveOldCopies(layout_, file.filename().string());
  LogActivity("Start Serial Connection");
  ReceiptRun run(Context());
  run.KeepRecord(device_serial_);
  if (!DeviceCanTakeFile(file, run)) return;
  EnsureFolders();
  if (claimed) {
    print_again_.erase(file);
    work_file_ = file;
    RunReceipt(run, file);
    return;
  }
  // The file carries its claim before it is taken, so that a crash at any
  // moment after the rename leaves a work file this driver knows it took
  // (a file without any record was left by an older driver). A claim line
  // left behind in the scan folder is a comment the run removes. The line
  // goes through the descriptor the claim checked, never through the name.
  auto mark = [&file](int fd) {
    ReceiptRecord claim;
    claim.phase = RecordPhase::kClaimed;
    std::string claim_error;
    if (!AppendRecord(fd, claim, claim_error)) LogError("Thread_scanare| " + file.string() + ": " + claim_error);
  };
  // From here on the file is out of the scan folder: whatever happens next,
  // it cannot be printed a second time by a later cycle.
  std::filesystem::path work_file;
  std::string error;
  const ClaimResult claim = ClaimFileForWork(file, layout_, mark, work_file, error);
  if (claim != ClaimResult::kClaimed) {
    ReportClaimFailure(file, work_file, claim, error);
    return;
  }
  claim_error_.clear();
  took_file_ = true;
  work_file_ = work_file;
  RunReceipt(run, work_file);
}

// A file that is not taken waits in the scan folder and is tried every
// cycle: the same failure is said once. A swap between the check and the
// rename is said every time: someone is tampering with the folder.
void Thread_scanare::ReportClaimFailure(const std::filesystem::path& file, const std::filesystem::path& work_file,
                                        ClaimResult claim, const std::string& error) {
  if (claim == ClaimResult::kSwapped) {
    StatusError("Fisierul " + file.filename().string() + " nu este preluat: " + error);
    claim_error_.clear();
    return;
  }
  std::string text = claim == ClaimResult::kNotAReceiptFile
                         ? "Fisierul " + file.filename().string() + " nu este preluat: " + error
                         : "Eroare mutare fisier in: " + work_file.string() + " | " + error;
  if (text != claim_error_) StatusError(text);
  claim_error_ = text;
}

// The checks that leave the file waiting in the scan folder.
bool Thread_scanare::DeviceCanTakeFile(const std::filesystem::path& file, ReceiptRun& run) {
  std::string condition;
  if (CheckPrintingErrors(status_, condition) && !FirstLineHandlesErrors(file)) {
    Notify(condition, kPrintingStopped, NotificationKind::kError);
    StatusError(condition);
    Notify(condition, kPrintingStopped, NotificationKind::kError);
    return false;
  }
  std::error_code ec;
  if (std::filesystem::exists(ProgramHome() / "refresh.vat", ec)) vat_read_ok_ = false;
  if (!vat_read_ok_ || !TheVatRates().Valid()) {
    std::string error;
    if (!ReadVatRates(&port_, error)) {
      Notify("Eroare citire COTE TVA", kPrintingStopped, NotificationKind::kError);
      return false;
    }
    vat_read_ok_ = true;
  }
  LogActivity("Start Get Receipt Ready");
  std::string error;
  if (!run.GetReceiptReady(file.string(), error)) return false;
  LogActivity("Stop Get Receipt Ready");
  return true;
}

void Thread_scanare::RunReceipt(ReceiptRun& run, const std::filesystem::path& work_file) {
  std::string error;
  // A run cut off by the link or a device power cycle is settled with the
  // device before anything else, like one cut off by a crash.
  auto interrupted = [&] {
    if (Stopping() || !run.Interrupted()) return false;
    StatusError("Bonul " + work_file.filename().string() + " a fost intrerupt: " + error);
    work_file_.clear();
    return true;
  };
  if (!run.ProcessCurrentFile(work_file.string(), error)) {
    if (interrupted()) return;
    StatusError(error);
    FailReceipt(work_file, error);
    Notify("Bonul nu a fost printat " + error, "Bonul nu poate fi printat", NotificationKind::kError);
    // A port left closed by a wait-and-retry that was stopped (or could not
    // reopen it) cannot cancel anything; the readiness check of the next
    // start or cycle cancels the receipt the device still has open.
    if (port_.IsOpen()) run.CancelOpenReceipt();
    return;
  }
  if (!run.CloseReceipt(error)) {
    if (interrupted()) return;
    StatusError(error);
    FailReceipt(work_file, error);
    return;
  }
  StatusInfo("Trimis cu success");
  std::string drawer_error;
  if (!host_.OpenSeparateDrawer(drawer_error)) StatusError(drawer_error);
  EnsureFolders();
  WriteAnswer(run, work_file);
  Move(work_file, true);
}

// The reason goes into the file unless the receipt run already put it there.
void Thread_scanare::FailReceipt(const std::filesystem::path& work_file, const std::string& error) {
  std::string append_error;
  if (!FileEndsWithText(work_file, error) && !AppendCommentToFile(work_file, error, append_error)) {
    LogError("Thread_scanare| " + append_error);
  }
  EnsureFolders();
  Move(work_file, false);
}

void Thread_scanare::WriteAnswer(ReceiptRun& run, const std::filesystem::path& work_file) {
  WriteAnswer(AnswerFactsFor(run.LastCommand()), run, work_file);
}

void Thread_scanare::WriteAnswer(AnswerFileFacts facts, ReceiptRun& run, const std::filesystem::path& work_file) {
  facts.device_serial = device_serial_;
  const bool handling_errors = run.ErrorHandlingMode();
  run.SetErrorHandlingMode(true);
  std::string error;
  std::optional<ComandaDatecs> last_z;
  if (run.ExecuteReceiptLine("64,", last_z, error)) facts.last_z_number = last_z->OutputValue("Number");
  run.SetErrorHandlingMode(handling_errors);
  if (!WriteAnswerFile(layout_.Answer(), work_file.filename().string(), facts, error)) {
    LogError("WriteAnswerForLastCommand: " + error);
    // The receipt is printed and the point of sale waits for this answer;
    // the error log may be on the same full disk, so the operator hears it.
    StatusError("Fisierul de raspuns pentru bonul " + work_file.filename().string() +
                " nu a putut fi scris: " + error);
  }
}

bool Thread_scanare::Move(const std::filesystem::path& work_file, bool ok) {
  work_file_.clear();
  std::error_code ec;
  if (ok && std::filesystem::exists(layout_.scan / "SellText.ini", ec)) {
    std::string error;
    if (!WriteOutFile(work_file, layout_.scan, error)) LogError("WriteOutFile: " + error);
  }
  std::filesystem::path target;
  std::string error;
  if (MoveWithoutRecord(work_file, ok ? layout_.Ok() : layout_.Err(), target, error)) return true;
  // Deleting it would lose the only record of a receipt that may have been
  // printed; out of the scan folder it cannot print twice, so it stays.
  StatusError("Eroare mutare fisier in: " + target.string() + " | " + error);
  StatusError("Fisierul a fost pastrat in: " + work_file.string());
  kept_.insert(work_file);
  return false;
}

// ---- the device connection ----

bool Thread_scanare::Connect(bool notify) {
  if (!OpenPortTwice()) return false;
  ReceiptRun run(Context());
  run.SetErrorHandlingMode(true);
  std::string error;
  if (!run.ExecuteReceiptLine("90,0", error)) {
    port_error_new_ = false;
    host_.SetConnectionState(ConnectionStateFor(run.Failure()));
    if (notify) Notify(kNoCommunication, kPrintingStopped, NotificationKind::kError);
    return false;
  }
  device_serial_ = run.LastCommand() != nullptr ? run.LastCommand()->OutputValue("SerialNumber") : "";
  host_.SetConnectionState(ConnectionState::kConnected);
  last_port_error_code_ = 0;
  last_port_error_port_.clear();
  return IdentifyDevice();
}

bool Thread_scanare::OpenPortTwice() {
  port_.Close();
  int result = port_.Open(port_name_, speed_);
  if (result != OpenResult::kOpened) {
    if (!wakeup_.Sleep(options_.port_retry_wait_ms)) return false;
    result = port_.Open(port_name_, speed_);
  }
  if (result == OpenResult::kOpened) return true;
  ReportPortFailure(result);
  return false;
}

void Thread_scanare::ReportPortFailure(int result) {
  connect_error_ = DescribePortOpenError(port_, result);
  port_error_new_ = !(result == last_port_error_code_ && port_name_ == last_port_error_port_);
  last_port_error_code_ = result;
  last_port_error_port_ = port_name_;
  port_.Close();
  host_.SetConnectionState(ConnectionStateForOpenResult(result));
  Notify(connect_error_, kPrintingStopped, NotificationKind::kError);
}

// The host identifies a device once per serial number, on a released port.
bool Thread_scanare::IdentifyDevice() {
  if (identified_ && device_serial_ == identified_serial_) return true;
  port_.Close();
  host_.IdentifyDevice(device_serial_);
  identified_ = true;
  identified_serial_ = device_serial_;
  int result = port_.Open(port_name_, speed_);
  if (result == OpenResult::kOpened) return true;
  ReportPortFailure(result);
  return false;
}

bool Thread_scanare::PauseAndReconnect() {
  port_.Close();
  const bool relock = lock_held_;
  UnlockDevice();
  const bool waited = wakeup_.Sleep(options_.reconnect_pause_ms);
  if (relock && !LockDevice()) return false;
  if (!waited) return false;
  return port_.Open(port_name_, speed_) == OpenResult::kOpened;
}

bool Thread_scanare::LockDevice() {
  if (!TheDeviceLock().LockAfterWaiters([this] { return Stopping(); }, std::chrono::milliseconds(kLockPollMs))) {
    return false;
  }
  lock_held_ = true;
  return true;
}

void Thread_scanare::UnlockDevice() {
  if (!lock_held_) return;
  lock_held_ = false;
  TheDeviceLock().unlock();
}

ReceiptContext Thread_scanare::Context() {
  ReceiptContext context;
  context.port = &port_;
  context.status = &status_;
  context.host = &host_;
  context.stopping = &wakeup_.StopFlag();
  context.pause_and_reconnect = [this] { return PauseAndReconnect(); };
  context.notification_pause = [this] { wakeup_.Sleep(options_.notification_pause_ms); };
  context.print_qr = [this, context](const ComandaDatecs& close_command, std::string& error) {
    return PrintReceiptQr(context, device_serial_, &close_command, error);
  };
  return context;
}

void Thread_scanare::Notify(const std::string& text, const std::string& title, NotificationKind kind) {
  host_.Notify(text, title, kind);
  wakeup_.Sleep(options_.notification_pause_ms);
}

}  // namespace tarvo
