// Thread_scanare: the scan loop of the resident driver. It readies the device
// and loads the article store (start-up phase), then polls the scan folder
// and prints one receipt file per cycle (scan phase) until it is stopped.
//
// Exactly once, never lost. A receipt file is renamed from the scan folder
// into BonWORK after the device has been readied for it and before its first
// line is sent; the receipt runs from there, keeping its record in the file
// (receipt_record.h), and the file then goes to BonOK (with its answer file
// in BonANSWER) or to BonERR (with the reason appended). A file found in
// BonWORK was cut off mid-print: by a crash (found when the loop starts), or
// by a lost link or a device power cycle (found right after). Before any
// other file is taken it is settled with the device (receipt_settlement.h):
// filed in BonOK when the device printed it, printed again from BonWORK when
// the device never printed it or cancelled it, and filed in BonERR with a
// comment asking the operator to check the last printed receipt only when
// the device's answers cannot tell. The journal says which way. A file
// whose final move fails stays in BonWORK and is reported; it is never
// deleted, nor settled again while the loop runs. A file is only
// taken once it is complete (see file_completion.h) and only when what its
// name opens is a plain file of the scan folder (scan_folder.h: a link put
// in a receipt's place is never followed, it stays and is named in the
// journal), and a file that cannot
// be taken (device not connected, printing condition, VAT rates, readiness)
// stays in the scan folder for the next cycle. Folders deleted while the
// loop runs are made again before a file is taken or moved, and a scan
// folder that was replaced is watched again.
//
// Thread contract: the owner (the application core) constructs the object,
// calls Start once and Wait once; RequestStop may be called from any thread
// at any time. The loop reads the scan folder, port and speed through the
// host once, when its thread starts. The loop thread alone touches the port, the
// device status and the receipt runs, and reaches the application only
// through the ScanHost. It holds the device lock from the moment it looks at
// the device in a cycle until it closes the port at the cycle's end, except
// during the wait-and-retry pause of a line, and takes it for a cycle only
// after the threads already waiting for it; the start-up phase and the
// article loading run without it. Stopping is checked at the head of every
// loop and before every wait, and every wait ends at once on a stop.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "device/device_status.h"
#include "device/serial_port.h"
#include "receipt/answer_file.h"
#include "receipt/file_completion.h"
#include "receipt/receipt_record.h"
#include "receipt/receipt_run.h"
#include "receipt/receipt_settlement.h"
#include "receipt/scan_folder.h"
#include "receipt/scan_host.h"
#include "receipt/scan_wakeup.h"

namespace tarvo {

class Thread_scanare {
 public:
  // The loop's timings; tests shorten them.
  struct Options {
    int cycle_wait_ms = 300;            // after a cycle with no further file (ends early on a new file)
    int idle_wait_ms = 1000;            // idle cycle with the console open
    int failed_connection_wait_ms = 3000;  // the same after a failed connection
    int startup_retry_wait_ms = 1000;   // between start-up attempts
    int notification_pause_ms = 2000;   // after every notification
    int reconnect_pause_ms = 2000;      // wait-and-retry of a line the device cannot take yet
    int port_retry_wait_ms = 500;       // between the two attempts to open the port
    int loader_poll_ms = 100;           // while the article loader runs
    int stable_look_ms = 100;           // completeness check without leases
    int held_file_report_ms = 5000;     // a file held open this long is named in the journal
    CompletionCheck completion_check = CompletionCheck::kLeaseFirst;
  };

  explicit Thread_scanare(ScanHost& host);
  Thread_scanare(ScanHost& host, Options options);
  // Stops the loop and waits for it.
  ~Thread_scanare();
  Thread_scanare(const Thread_scanare&) = delete;
  Thread_scanare& operator=(const Thread_scanare&) = delete;

  void Start();
  // Asks the loop to end. A receipt being printed is finished (or cancelled
  // on the device by its own failure handling) before the loop ends; when no
  // receipt runs, a read waiting on the device is cut short at once.
  void RequestStop();
  // For a device that keeps a receipt waiting forever (a line that never
  // stops sending SYN): cuts the wait short, receipt or not.
  void CancelDeviceWait() { port_.CancelRead(); }
  void Wait();
  // False when the loop is still running after `limit`.
  bool WaitFor(std::chrono::milliseconds limit);

  bool Initialised() const { return initialised_.load(); }
  // Pauses taken at the end of scan cycles so far (the benchmarks' count).
  int64_t Pauses() const { return pauses_.load(std::memory_order_relaxed); }

 private:
  void Run();
  bool EnsureFolders();
  void KeepWatching();
  void HandleWorkFile(const std::filesystem::path& work_file);
  bool SettleWorkFile(const std::filesystem::path& work_file);
  bool ReadDeviceFacts(DeviceFacts& facts, std::string& error);
  bool CarryOut(const std::filesystem::path& work_file, const std::optional<ReceiptRecord>& record,
                const Settlement& settlement);
  bool CloseOrCancel(const std::filesystem::path& work_file, bool close_first);
  void PrintAgain(const std::filesystem::path& work_file, const std::string& why);
  void JournalSettled(const std::filesystem::path& work_file, SettleWay way, const std::string& why);
  std::vector<std::filesystem::path> UnsettledWorkFiles();
  void StartUpPhase();
  bool StartUpAttempt();
  bool LoadArticles(std::string& message);
  void ScanCycle();
  void PauseUnlessAnotherFileWaits();
  std::filesystem::path ChooseFile();
  void NoteHeldFile(const std::filesystem::path& held);
  void HandleFile(const std::filesystem::path& file, bool claimed = false);
  // claimed: the file is already in BonWORK (printed again after settling).
  void HandleReceiptFile(const std::filesystem::path& file, bool claimed = false);
  void ReportClaimFailure(const std::filesystem::path& file, const std::filesystem::path& work_file,
                          ClaimResult claim, const std::string& error);
  bool DeviceCanTakeFile(const std::filesystem::path& file, ReceiptRun& run);
  void RunReceipt(ReceiptRun& run, const std::filesystem::path& work_file);
  void FailReceipt(const std::filesystem::path& work_file, const std::string& error);
  void WriteAnswer(ReceiptRun& run, const std::filesystem::path& work_file);
  void WriteAnswer(AnswerFileFacts facts, ReceiptRun& run, const std::filesystem::path& work_file);
  bool Move(const std::filesystem::path& work_file, bool ok);

  bool Connect(bool notify);
  bool OpenPortTwice();
  void ReportPortFailure(int result);
  bool IdentifyDevice();
  bool PauseAndReconnect();
  bool LockDevice();
  void UnlockDevice();

  ReceiptContext Context();
  void Notify(const std::string& text, const std::string& title, NotificationKind kind);
  void StatusError(const std::string& text) { host_.Status(text, StatusKind::kError); }
  void StatusInfo(const std::string& text) { host_.Status(text, StatusKind::kInformation); }
  bool Stopping() const { return wakeup_.Stopping(); }

  ScanHost& host_;
  const Options options_;

  ScanWakeup wakeup_;
  std::thread thread_;
  std::atomic<bool> initialised_{false};
  std::atomic<bool> receipt_in_progress_{false};
  std::atomic<int64_t> pauses_{0};
  std::mutex ended_mutex_;
  std::condition_variable ended_changed_;
  bool ended_ = false;

  // Scan thread only; the folder, port and speed are read when it starts.
  ScanFolderLayout layout_;
  std::string port_name_;
  int speed_ = 0;
  Tserial port_;
  FiscalPrinterStatus status_;
  bool lock_held_ = false;
  bool took_file_ = false;  // this cycle moved a file out of the scan folder
  std::string extensii_bon_;
  std::vector<std::string> masks_;
  std::string device_serial_;
  bool identified_ = false;
  std::string identified_serial_;
  bool vat_read_ok_ = false;
  int last_port_error_code_ = 0;
  std::string last_port_error_port_;
  bool port_error_new_ = false;
  std::string connect_error_;
  std::string folder_error_;  // the folder failure last reported, until the folders are whole again
  std::string claim_error_;   // the same for a file that cannot be taken into BonWORK
  std::string settle_error_;  // the same for a cut-off file the device cannot be asked about
  std::filesystem::path work_file_;  // the file in BonWORK while a receipt runs
  // Work files settled to be printed again, and those whose final move
  // failed (left alone until the next start).
  std::set<std::filesystem::path> print_again_;
  std::set<std::filesystem::path> kept_;
  // The file another program holds open, holding back the queue; empty when none.
  std::filesystem::path held_file_;
  std::chrono::steady_clock::time_point held_since_;
  bool held_file_named_ = false;
};

}  // namespace tarvo
