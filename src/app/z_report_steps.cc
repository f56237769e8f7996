/*
 * Runs the mail and marker steps after a printed Z, and builds failed mails again on a device
 * worker. The runner from Steps holds the shared state through a shared_ptr, so the runner and any
 * posted journal lines can outlive the owner; the destructor clears the journal under the mutex,
 * and lines posted after that are dropped. A failed mail records its Z number with one attempt.
 * RetryPending snapshots the pending numbers and sets retrying, and a ZMailRetry then builds each
 * mail again over one opened port. Its termination handler clears retrying, drops the numbers that
 * were queued or already present, counts failures, gives up at kMaxAttempts, and posts one line
 * per result.
 */
#include "app/z_report_steps.h"

#include <vector>

#include "app/z_report_mail.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "common/today.h"
#include "config/log.h"
#include "config/setting_readers.h"
#include "config/settings.h"
#include "device/device_worker.h"
#include "device/serial_port.h"

namespace tarvo {

namespace {

// One pass over the Z mails still to build, on the configured port under the
// device lock, like any other device job.
class ZMailRetry : public DeviceWorker<ZMailRetry> {
 public:
  // The only way to build one, since the constructor is private.
  static std::shared_ptr<ZMailRetry> Create(MainLoop* loop, std::vector<std::string> numbers, std::string port_name,
                                            int speed) {
    return std::shared_ptr<ZMailRetry>(new ZMailRetry(loop, std::move(numbers), std::move(port_name), speed));
  }

  // These fields are public so the termination handler can read them; outcomes[i] and errors[i]
  // belong to numbers[i].
  std::vector<std::string> numbers;
  std::vector<ZMailOutcome> outcomes;
  std::vector<std::string> errors;

 private:
  friend class DeviceWorker<ZMailRetry>;
  ZMailRetry(MainLoop* loop, std::vector<std::string> numbers_in, std::string port_name, int speed)
      : DeviceWorker(loop), numbers(std::move(numbers_in)), port_name_(std::move(port_name)), speed_(speed) {}

  void WorkUnderLock() {
    Tserial port;
    std::string open_error;
    // If opening fails, every number is recorded as failed with the open error, so each one still
    // uses up an attempt.
    const bool open = OpenDevicePort(port, port_name_, speed_, 2, open_error);
    for (const auto& number : numbers) {
      std::string error = open_error;
      ZMailOutcome outcome = ZMailOutcome::kFailed;
      if (open) outcome = GenerateZReportForMail(port, number, ProgramToday(), error);
      outcomes.push_back(outcome);
      errors.push_back(error);
    }
    // The port is closed only if it was opened.
    if (open) port.Close();
  }

  std::string port_name_;
  int speed_;
};

}  // namespace

ZReportSteps::ZReportSteps(MainLoop& loop, std::filesystem::path home, JournalLine journal)
    : loop_(loop), home_(std::move(home)) {
  // The journal lives in the shared state, so posted lines can check it under the mutex.
  shared_->journal = std::move(journal);
}

ZReportSteps::~ZReportSteps() {
  std::lock_guard lock(shared_->mutex);
  // Clearing the journal under the mutex makes any later posted line drop itself.
  shared_->journal = nullptr;
}

ZReportSteps::Runner ZReportSteps::Steps() const {
  // The loop is captured by reference, so it must outlive every copy of the runner; shared and
  // home are copied.
  return [shared = shared_, &loop = loop_, home = home_](Tserial& port, const std::string& number) {
    OnZReport(shared, loop, home, port, number);
  };
}

void ZReportSteps::Say(const std::shared_ptr<Shared>& shared, MainLoop& loop, std::string text, StatusKind kind) {
  loop.PostToMain([shared, text = std::move(text), kind] {
    // The callback is copied out under the lock and called after the lock is released, so the
    // mutex is not held while the journal runs.
    JournalLine journal;
    {
      std::lock_guard lock(shared->mutex);
      journal = shared->journal;
    }
    if (journal) journal(kTitle, text, kind);
  });
}

// Neither step may fail the Z: the device has printed it whatever happens here.
void ZReportSteps::OnZReport(const std::shared_ptr<Shared>& shared, MainLoop& loop, const std::filesystem::path& home,
                             Tserial& port, const std::string& number) {
  std::string error;
  const ZMailOutcome outcome = GenerateZReportForMail(port, number, ProgramToday(), error);
  if (outcome == ZMailOutcome::kFailed) {
    {
      std::lock_guard lock(shared->mutex);
      // Counts the attempt made inside the Z; a repeated failure of the same number starts again
      // at 1.
      shared->attempts[Trim(number)] = 1;
    }
    Say(shared, loop, "Mailul raportului Z " + Trim(number) + " nu a putut fi generat, se va reincerca: " + error,
        StatusKind::kError);
  }
  std::string file_error;
  // The marker is written whatever the mail outcome; a failure to write it is only logged.
  if (!WriteZOperationFile(home, number, file_error)) LogError("ZReportDone z_operation: " + file_error);
}

bool ZReportSteps::HasPending() const {
  std::lock_guard lock(shared_->mutex);
  return !shared_->attempts.empty();
}

void ZReportSteps::RetryPending() {
  std::vector<std::string> numbers;
  {
    std::lock_guard lock(shared_->mutex);
    // Returns at once if a pass is running or nothing is pending; the flag keeps two workers from
    // building the same folders.
    if (shared_->retrying || shared_->attempts.empty()) return;
    for (const auto& [number, attempts] : shared_->attempts) numbers.push_back(number);
    shared_->retrying = true;
  }
  // The link settings are read at every pass, so a changed port is used on the next one.
  const DeviceLinkSettings link = ReadDeviceLink();
  auto worker = ZMailRetry::Create(&loop_, std::move(numbers), link.port_name, link.speed);
  worker->SetTerminationHandler([shared = shared_, &loop = loop_](ZMailRetry& ended) {
    std::vector<std::string> given_up;
    std::vector<std::string> built;
    {
      std::lock_guard lock(shared->mutex);
      shared->retrying = false;
      for (size_t i = 0; i < ended.numbers.size(); ++i) {
        const std::string& number = ended.numbers[i];
        // kAlreadyQueued also clears the number, without a line, since that mail already waits in
        // OutBox.
        if (ended.outcomes[i] != ZMailOutcome::kFailed) {
          if (ended.outcomes[i] == ZMailOutcome::kQueued) built.push_back(number);
          shared->attempts.erase(number);
        } else if (++shared->attempts[number] >= kMaxAttempts) {
          shared->attempts.erase(number);
          given_up.push_back(number + ": " + ended.errors[i]);
        }
      }
    }
    // Lines are posted only after the lock is released.
    for (const auto& number : built) {
      Say(shared, loop, "Mailul raportului Z " + number + " a fost generat din memoria fiscala", StatusKind::kInformation);
    }
    for (const auto& text : given_up) {
      Say(shared, loop, "Mailul raportului Z " + text + " (nu se mai reincearca)", StatusKind::kError);
    }
  });
  worker->Start();
}

}  // namespace tarvo
