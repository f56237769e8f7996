// One receipt run: readying the device, preparing and checking a receipt
// file's lines, executing them under the error policy, closing or cancelling
// the fiscal receipt.
//
// Thread contract: a ReceiptRun belongs to the scan thread, which holds the
// device lock and the open port for the whole run. The one place the lock and
// the port are given up is the wait-and-retry of a line the device cannot
// take yet (severity 0): the run calls ReceiptContext::pause_and_reconnect,
// which the scan loop implements (release the lock and the port, wait, take
// both back). Reports go through the ScanHost.
#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/amount.h"
#include "common/status.h"
#include "device/catalogue.h"
#include "receipt/receipt_record.h"

namespace tarvo {

class Tserial;
class FiscalPrinterStatus;
class ScanHost;

struct ReceiptContext {
  Tserial* port = nullptr;
  FiscalPrinterStatus* status = nullptr;
  ScanHost* host = nullptr;
  const std::atomic<bool>* stopping = nullptr;
  // Severity-0 pause: releases the device lock and the port, waits, takes
  // both back; false when the port cannot be opened again (or stopping).
  std::function<bool()> pause_and_reconnect;
  // The scan loop's pause after a notification (it ends early on stop);
  // unset, a notification does not pause.
  std::function<void()> notification_pause;
  // Prints the receipt's QR code after the close, when PrintQr is on, from
  // the executed close command; unset until QR printing exists.
  std::function<bool(const ComandaDatecs& close_command, std::string& error)> print_qr;
};

// The outcome of the checks over a whole receipt.
struct PrepareResult {
  bool ok = true;
  std::string error;
  std::string offending_line;
  int index = -1;
  Amount total;  // the products sum the payments are checked against
  // Why it failed: kInvalid for the receipt itself, the device layer's code
  // when the device failed under a check (programming an article, the cash
  // query).
  StatusCode failure = StatusCode::kOk;
};

PrepareResult PrepareReceipt(Tserial* port, std::vector<std::string>& lines, bool auto_correct);

// The client fiscal code printed on a text line after the marker, when the
// file also sells something.
bool FindClientCifInFile(const std::string& path, const std::string& marker, std::string& code);
// "CUI: RO 123 456 78" -> "RO12345678"; empty when there is none.
std::string ExtractCif(const std::string& text);

class ReceiptRun {
 public:
  explicit ReceiptRun(ReceiptContext context) : context_(std::move(context)) {}

  // current_file is empty during the start-up phase.
  bool GetReceiptReady(const std::string& current_file, std::string& error);
  bool ProcessCurrentFile(const std::string& path, std::string& error);
  bool CloseReceipt(std::string& error);
  void CancelOpenReceipt();

  // One line through ProcessLine with the retry policy; the scan loop also
  // runs its own queries ("90,0", "64,") through it in error-handling mode.
  bool ExecuteReceiptLine(const std::string& line, std::string& error);
  // The same; executed receives the command of the last attempt with its
  // answer (none when the line did not build).
  bool ExecuteReceiptLine(const std::string& line, std::optional<ComandaDatecs>& executed, std::string& error);
  void SetErrorHandlingMode(bool on) { error_handling_mode_ = on; }
  bool ErrorHandlingMode() const { return error_handling_mode_; }
  // The code of the failure the last ExecuteReceiptLine, ProcessCurrentFile
  // or CloseReceipt reported (kOk when it did not fail on a line): what the
  // caller decides on, while the text goes to the journal and the file.
  StatusCode Failure() const { return failure_; }

  // The last command executed with success (never 64), for the answer file.
  const ComandaDatecs* LastCommand() const { return last_command_ ? &*last_command_ : nullptr; }

  // Keeps the work file's record (receipt_record.h) while ProcessCurrentFile
  // and CloseReceipt run, for the device of this serial number.
  void KeepRecord(const std::string& device_serial) {
    keep_record_ = true;
    record_.serial = device_serial;
  }
  // After a failure: true when the receipt may be half-way on the device
  // because the link was lost or the device lost the receipt (a power
  // cycle), so the device, not the error, must say how the file ends.
  // False for a line the device refused or a file refused before printing.
  bool Interrupted() const;

 private:
  bool ExecuteOnce(const std::string& line, std::optional<ComandaDatecs>& executed, std::string& error);
  bool HandleFailure(const std::string& line, std::optional<ComandaDatecs>& executed, std::string& error);
  void Notify(const std::string& text);
  bool Stopping() const;
  std::string Setting(const std::string& key) const;
  bool SettingOn(const std::string& key) const;
  bool ZReportPreCheck(const std::string& current_file);
  bool AppendErrorComment(const std::string& path, size_t index, const std::string& line, std::string& error);
  bool BeginRecord(const std::vector<std::string>& lines, Amount total, std::string& error);
  bool WriteRecord(RecordPhase phase, std::string& error);
  void NoteReceiptNumbers(const ComandaDatecs* command);

  ReceiptContext context_;
  bool error_handling_mode_ = false;
  StatusCode failure_ = StatusCode::kOk;
  std::string cif_;
  std::optional<ComandaDatecs> last_command_;
  // The answer of the last receipt opening, sent as a line or before a line
  // that needed an open receipt: it carries the receipt's numbers.
  std::optional<ComandaDatecs> last_opening_;
  std::string last_status_bytes_;
  bool keep_record_ = false;
  std::string record_path_;
  ReceiptRecord record_;
  bool record_claimed_ = false;
  bool record_begun_ = false;
};

}  // namespace tarvo
