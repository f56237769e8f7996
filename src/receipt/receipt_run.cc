#include "receipt/receipt_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "common/text.h"
#include "config/log.h"
#include "config/setting_keys.h"
#include "config/setting_readers.h"
#include "device/answer_text.h"
#include "device/catalogue.h"
#include "device/command_builder.h"
#include "device/command_execution.h"
#include "device/device_status.h"
#include "device/serial_port.h"
#include "receipt/brannic.h"
#include "receipt/fprint.h"
#include "receipt/fprint_passes.h"
#include "receipt/receipt_file.h"
#include "receipt/receipt_line.h"
#include "receipt/receipt_record.h"
#include "receipt/receipt_settlement.h"
#include "receipt/scan_folder.h"
#include "receipt/scan_host.h"

namespace tarvo {

namespace {

constexpr const char* kNoCommunication =
    "Eroare comunicare cu imprimanta fiscala, verificati daca este in modul CONEXIUNE PC";
constexpr const char* kPrintingStopped = "Printare Oprita";
constexpr const char* kZeroDeposit = "I,1,______,_,__;0;0.00;;;;";
constexpr const char* kNothingToPrint = "Fisierul nu contine nicio comanda de tiparit";

bool IsErrorHandlingMarker(const std::string& line) { return ToUpperAscii(Trim(line)) == "#WEHANDLEERRORS"; }

constexpr int kOpenReceiptCode = 48;
constexpr int kCloseReceiptCode = 56;

// The command code a receipt line is sent as, without building it (which
// could program an article); 0 for comments and lines that name none.
int LineCode(const std::string& line) {
  if (std::optional<char> kind = FPrintLineKind(line)) {
    switch (*kind) {
      case 'S': return 58;
      case 'T': return 53;
      case 'L': return 51;
      case 'P': return 54;
      case 'K': return 57;
      case 'H': case 'F': case 'C': return kSkipCommandCode;
      default: return -1;
    }
  }
  std::string text = Trim(line);
  if (text.empty() || text[0] == '#') return 0;
  int code = 0;
  return ParseInt32(text.substr(0, text.find(',')), code) ? code : -1;
}

// One fiscal receipt and nothing else: sales, texts, subtotals, payments and
// the receipt's own open and close. Only such a file can be recognised on
// the device by its total.
bool HoldsOneReceiptOnly(const std::vector<std::string>& lines) {
  bool sale = false;
  for (const auto& line : lines) {
    const int code = LineCode(line);
    if (code == 58) sale = true;
    if (code == 0 || code == 58 || code == 53 || code == 51 || code == 54 || code == 57 || code == kSkipCommandCode ||
        code == kOpenReceiptCode || code == kCloseReceiptCode) {
      continue;
    }
    return false;
  }
  return sale;
}


// A link in a work file's place is no receipt file: it is never followed.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Blank lines and comments send nothing. A file of nothing else would "succeed"
// without a receipt, and its answer would describe whatever ran before it.
bool HoldsACommand(const std::vector<std::string>& lines) {
  return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    std::string text = Trim(line);
    return !text.empty() && text[0] != '#';
  });
}

}  // namespace

// ---- settings, reports, stopping ----

bool ReceiptRun::Stopping() const { return context_.stopping != nullptr && context_.stopping->load(); }

std::string ReceiptRun::Setting(const std::string& key) const {
  return context_.host != nullptr ? context_.host->ReadSetting(key) : "";
}

bool ReceiptRun::SettingOn(const std::string& key) const {
  return FlagIsOn(Setting(key));
}

void ReceiptRun::Notify(const std::string& text) {
  if (context_.host != nullptr) context_.host->Notify(text, kPrintingStopped, NotificationKind::kError);
  if (context_.notification_pause) context_.notification_pause();
}

// ---- readiness ----

bool ReceiptRun::ZReportPreCheck(const std::string& current_file) {
  if (current_file.empty()) return false;
  std::vector<std::string> lines;
  std::string error;
  if (!LoadReceiptLines(current_file, lines, error)) return false;
  for (const auto& line : lines) {
    if (Trim(line).empty()) continue;
    BuildReceiptCommand(context_.port, line, error);  // a line that fails to build does not refuse the file
  }
  return true;
}

bool ReceiptRun::GetReceiptReady(const std::string& current_file, std::string& error) {
  FiscalPrinterStatus& status = *context_.status;
  if (status.Value(status_item::kFiscalReceiptOpen) == 1) return ExecuteReceiptLine("130,", error);
  if (status.Value(status_item::kDayOver24Hours) == 1 && !ZReportPreCheck(current_file)) {
    error = "Depasire 24h de la ultimul Z";
    if (context_.host != nullptr) context_.host->Notify(error, "Trebuie Listat Z", NotificationKind::kError);
    return false;
  }
  if (status.Value(status_item::kNonFiscalReceiptOpen) == 1) return ExecuteReceiptLine("39,", error);
  std::vector<std::string> parameters = {"150,P14\b000", "150,P17\b04"};
  if (SettingOn(setting_key::kPrintQr)) parameters.push_back("150,P17\b01");
  for (const auto& line : parameters) {
    std::string ignored;
    ProcessLine(context_.port, line, context_.status, ignored);
  }
  return true;
}

// ---- one line ----

bool ReceiptRun::ExecuteOnce(const std::string& line, std::optional<ComandaDatecs>& executed, std::string& error) {
  Status failure;
  bool ok = ProcessReceiptLine(context_.port, line, executed, context_.status, failure);
  if (!ok) error = failure.message();
  failure_ = failure.code();
  // A Z from a receipt file (or a print request) is followed by the Z steps
  // right here, on the port it went over.
  if (ok && executed && IsZReport(*executed) && context_.host != nullptr && context_.port != nullptr) {
    context_.host->ZReportPrinted(*context_.port, executed->OutputValue("nRep"));
  }
  if (TrimFPrint(line) == kZeroDeposit) {
    ok = true;
    failure_ = StatusCode::kOk;
  }
  const std::string& bytes = context_.status->LastStatusBytes();
  if (bytes != last_status_bytes_) {
    last_status_bytes_ = bytes;
    if (context_.host != nullptr) context_.host->RefreshDeviceStatus(bytes);
  }
  if (executed) {
    // A failed attempt's opening counts too: the receipt it opened stays open.
    if (executed->code == kOpenReceiptCode) last_opening_ = executed;
    if (executed->ReceiptOpening) last_opening_ = *executed->ReceiptOpening;
  }
  if (ok && executed && executed->code != 64 && executed->code != kSkipCommandCode) last_command_ = executed;
  return ok;
}

bool ReceiptRun::ExecuteReceiptLine(const std::string& line, std::string& error) {
  std::optional<ComandaDatecs> executed;
  return ExecuteReceiptLine(line, executed, error);
}

bool ReceiptRun::ExecuteReceiptLine(const std::string& line, std::optional<ComandaDatecs>& executed,
                                    std::string& error) {
  executed.reset();
  if (IsErrorHandlingMarker(line)) return true;
  if (ExecuteOnce(line, executed, error)) return true;
  if (error_handling_mode_) {
    std::string condition;
    if (CheckPrintingErrors(*context_.status, condition)) {
      error = condition;
      failure_ = StatusCode::kDeviceCondition;
    }
    return false;
  }
  return HandleFailure(line, executed, error);
}

// The retry policy: a time-out is retried after telling the operator; a
// printing condition by its severity (stop, one more try, or wait with the
// device released until it clears).
bool ReceiptRun::HandleFailure(const std::string& line, std::optional<ComandaDatecs>& executed, std::string& error) {
  bool retried_once = false;
  while (true) {
    if (Stopping()) return false;
    if (failure_ == StatusCode::kTimeout) {
      Notify(kNoCommunication);
    } else {
      int severity = 0;
      std::string condition;
      if (!CheckPrintingErrors(*context_.status, severity, condition)) return false;
      // From here on the failure told is the condition, whatever the line's was.
      failure_ = StatusCode::kDeviceCondition;
      if (severity == kStopPrinting) {
        Notify(condition);
        error = condition;
        return false;
      }
      if (severity == kRetryOnce) {
        Notify(condition);
        if (retried_once) {
          error = condition;
          return false;
        }
        retried_once = true;
      } else {
        Notify(condition);
        if (context_.host != nullptr) context_.host->Status(condition, StatusKind::kError);
        if (Stopping() || !context_.pause_and_reconnect || !context_.pause_and_reconnect()) {
          error = condition;
          return false;
        }
      }
    }
    if (Stopping()) return false;
    if (ExecuteOnce(line, executed, error)) return true;
  }
}

// ---- the file ----

bool ReceiptRun::AppendErrorComment(const std::string& path, size_t index, const std::string& line,
                                    std::string& error) {
  std::string comment = AsCommentLines("#Linia " + std::to_string(index + 1) + " | " + line + "\n#" + error);
  // A failure here shows later: the file is checked for its reason before
  // it is filed in BonERR, and the reason is appended then.
  std::string append_error;
  AppendCommentToFile(path, comment, append_error);
  error = comment;
  return false;
}

bool ReceiptRun::ProcessCurrentFile(const std::string& path, std::string& error) {
  failure_ = StatusCode::kOk;
  if (!FileExists(path)) {
    error = "ScanThread|ProcessCurrentFile: " + path + "does not exist";
    return false;
  }
  std::string cleanup_error;
  // The record stays through the clean-up: until this run's claim line is
  // written, the last run's record (or the claim's) still tells how far the
  // file got.
  RemoveMessagesFromFile(path, cleanup_error, keep_record_ ? kRecordMarker : "");
  if (!cleanup_error.empty()) LogError(cleanup_error);
  record_path_ = path;
  if (keep_record_ && !WriteRecord(RecordPhase::kClaimed, error)) return false;
  record_claimed_ = keep_record_;

  cif_ = context_.host != nullptr ? context_.host->GetPendingCif() : "";
  std::string marker = Trim(Setting(setting_key::kAutomaticOldCUITextToFind));
  if (cif_.empty() && SettingOn(setting_key::kAutomaticOldCUIWithInvoice) && !marker.empty()) {
    std::string code;
    if (FindClientCifInFile(path, marker, code)) cif_ = code;
  }

  std::string text, load_error;
  if (!ReadReceiptText(path, text, load_error)) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (!ReadReceiptText(path, text, load_error)) {
      error = "ScanThread|ProcessCurrentFile: Error loading from file " + path + " : " + load_error;
      return false;
    }
  }
  std::vector<std::string> lines = WithoutRecordLines(SplitLines(ReplaceAll(text, "\t", "  ")));
  error_handling_mode_ = false;
  if (!lines.empty() && IsErrorHandlingMarker(lines.front())) {
    lines.erase(lines.begin());
    error_handling_mode_ = true;
  }
  for (auto& line : lines) line = ReplaceAll(line, "\" \"", " ");
  ConvertBrannicLines(lines);
  SplitTextLines(lines);
  AttachDiscountLines(lines);
  if (!HoldsACommand(lines)) {
    error = kNothingToPrint;
    return false;
  }
  if (context_.host != nullptr) {
    context_.host->Status("Trimitere Fisier: " + std::filesystem::path(path).filename().string(),
                          StatusKind::kSending);
  }

  PrepareResult prepared = PrepareReceipt(context_.port, lines, SettingOn(setting_key::kAutoCorrectTotal));
  if (!prepared.ok) {
    error = prepared.error;
    failure_ = prepared.failure;
    return AppendErrorComment(path, static_cast<size_t>(std::max(prepared.index, 0)), prepared.offending_line, error);
  }
  if (keep_record_ && !BeginRecord(lines, prepared.total, error)) return AppendErrorComment(path, 0, "110,A", error);
  bool paying = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 0 && !cif_.empty() && cif_ != "DONE") {
      lines.insert(lines.begin(), "K,1,______,_,__;" + cif_);
      cif_ = "DONE";
    }
    if (Trim(lines[i]).empty()) continue;
    if (keep_record_ && !paying && LineCode(lines[i]) == 53) {
      paying = true;
      if (!WriteRecord(RecordPhase::kPaying, error)) return AppendErrorComment(path, i, lines[i], error);
    }
    const bool was_open = context_.status->Value(status_item::kFiscalReceiptOpen) == 1;
    if (!ExecuteReceiptLine(lines[i], error)) return AppendErrorComment(path, i, lines[i], error);
    if (keep_record_ && !was_open && !record_.slip && context_.status->Value(status_item::kFiscalReceiptOpen) == 1) {
      NoteReceiptNumbers(last_opening_ ? &*last_opening_ : nullptr);
      if (!WriteRecord(RecordPhase::kOpened, error)) return AppendErrorComment(path, i, lines[i], error);
    }
  }
  return true;
}

// ---- the work file's record ----

bool ReceiptRun::BeginRecord(const std::vector<std::string>& lines, Amount total, std::string& error) {
  std::optional<ComandaDatecs> last = last_command_;
  std::optional<ComandaDatecs> day_info;
  if (!ExecuteReceiptLine("110,A", day_info, error)) return false;
  last_command_ = std::move(last);
  DeviceFacts day;
  if (!ReadDayFigures(*day_info, day)) {
    error = "Raspunsul casei la 110,A nu poate fi citit";
    return false;
  }
  ReceiptRecord record;
  record.serial = record_.serial;
  record.total = total;
  record.single_receipt = HoldsOneReceiptOnly(lines);
  record.slip_before = day.last_slip;
  record.z_number = day.z_number;
  record.day_payments = day.day_payments;
  record_ = record;
  if (!WriteRecord(RecordPhase::kBegin, error)) return false;
  record_begun_ = true;
  return true;
}

bool ReceiptRun::WriteRecord(RecordPhase phase, std::string& error) {
  record_.phase = phase;
  if (AppendRecord(record_path_, record_, error)) return true;
  error = "Starea bonului nu poate fi scrisa in " + record_path_ + ": " + error;
  return false;
}

// The slip and fiscal numbers the opening or closing command answered.
void ReceiptRun::NoteReceiptNumbers(const ComandaDatecs* command) {
  int slip = 0, fiscal = 0;
  if (command != nullptr && ParseInt32(Trim(command->OutputValue("Allreceipt")), slip) &&
      ParseInt32(Trim(command->OutputValue("FiscReceipt")), fiscal)) {
    record_.slip = slip;
    record_.fiscal = fiscal;
  }
}

bool ReceiptRun::Interrupted() const {
  // Without the claim's record line (it could not be written, or the run
  // ended before it) the file goes the usual way.
  if (!record_claimed_) return false;
  // A lost link before the record began cut the file off before any of its
  // lines went out: the record says so and the file is printed again.
  if (IsLinkFailure(failure_) || !context_.port->IsOpen()) return true;
  return record_.slip && context_.status->Value(status_item::kFiscalReceiptOpen) == 0;
}

bool ReceiptRun::CloseReceipt(std::string& error) {
  failure_ = StatusCode::kOk;
  if (context_.status->Value(status_item::kFiscalReceiptOpen) == 0) return true;
  if (!cif_.empty() && context_.host != nullptr) context_.host->SetPendingCif("");
  if (record_begun_ && !WriteRecord(RecordPhase::kClosing, error)) return false;
  std::optional<ComandaDatecs> close_command;
  if (!ExecuteReceiptLine("56,", close_command, error)) return false;
  if (record_begun_) {
    NoteReceiptNumbers(&*close_command);
    std::string record_error;
    if (!WriteRecord(RecordPhase::kClosed, record_error)) LogError(record_error);
  }
  if (SettingOn(setting_key::kPrintQr) && context_.print_qr) {
    std::string qr_error;
    if (!context_.print_qr(*close_command, qr_error) && context_.host != nullptr) {
      context_.host->Status("Bon fiscal inchis, dar QR-ul Daisy nu a putut fi tiparit: " + qr_error,
                            StatusKind::kError);
    }
  }
  last_command_ = std::move(close_command);
  return true;
}

void ReceiptRun::CancelOpenReceipt() {
  if (context_.status->Value(status_item::kFiscalReceiptOpen) == 0) return;
  std::string error;
  ExecuteReceiptLine("130,", error);
}

}  // namespace tarvo
