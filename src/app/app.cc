/*
 * Implements the application core. The constructor builds presence, mail service and resident
 * driver and registers the core's console panel and commands; Start loads settings, starts the
 * services, and ends by starting the driver for the auto-start argument or by posting a status
 * poll. An exit goes through RequestExit, which hands it to the driver's scan stop while the
 * driver runs and otherwise calls Shutdown. Device commands run on CoreCommandThread, which runs
 * the Z steps after a Z report on its own port.
 */
#include "app/app.h"

#include "app/app_windows.h"
#include "app/device_presence.h"
#include "app/drawer.h"
#include "app/mail_service.h"
#include "app/monthly_export.h"
#include "app/resident_driver.h"
#include "app/z_report_steps.h"
#include "common/home.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/log.h"
#include "config/settings.h"
#include "device/catalogue.h"
#include "device/command_execution.h"
#include "device/command_thread.h"
#include "export/generate_pdf.h"
#include "mail/recipients.h"

namespace tarvo {

namespace {

// How long after its last heartbeat a console page still counts as open.
constexpr std::chrono::seconds kConsoleHeartbeatLimit{5};

// Names each event kind for the console page; a value outside the enum falls back to "journal".
const char* EventKindName(EventKind kind) {
  switch (kind) {
    case EventKind::kJournal:
      return "journal";
    case EventKind::kNotification:
      return "notification";
    case EventKind::kMessageBox:
      return "message";
  }
  return "journal";
}

}  // namespace

App::App(MainLoop& loop)
    : loop_(loop),
      presence_(std::make_unique<DevicePresence>(*this)),
      mail_(std::make_unique<MailService>(
          loop, MailService::Operator{[this](const std::string& title, const std::string& text) {
                                        AddJournalLine(title, text, StatusKind::kError);
                                      },
                                      [this](const std::string& text) { ShowMessage(text); }})),
      driver_(std::make_unique<ResidentDriver>(*this)) {
  RegisterWithConsole();
}

// The driver goes first (its member comes last): its scan loop reports to the others.
App::~App() = default;

// Settings must load before anything reads them, and the Z steps must exist before the monthly
// export, which takes them by reference.
bool App::Start(const AppOptions& options, std::string& error) {
  home_ = options.home;
  version_ = options.version;
  executable_ = options.executable;
  SetProgramHome(options.home);
  // A failed settings load is shown as a message and left in error for the caller.
  if (!Settings::Init(options.home, error)) {
    ShowMessage(error);
    return false;
  }
  BuildCatalogue();
  presence_->Start();
  driver_->LoadScanFolder();
  cif_.SetPendingCif("");
  // A failure is in the error log; the program starts with no recipients.
  std::string recipients_error;
  TheRecipients().Load(recipients_error);
  mail_->Start();
  z_steps_ = std::make_unique<ZReportSteps>(loop_, home_, [this](const std::string& title, const std::string& text,
                                                                 StatusKind kind) { AddJournalLine(title, text, kind); });
  monthly_export_ = std::make_unique<MonthlyExport>(*this, *z_steps_);
  monthly_export_->Start();
  if (windows_ != nullptr) windows_->Start();
  StartHttpService(options);

  // The argument is upper-cased, so the auto-start word matches in any case; it also needs a
  // configured port, otherwise a status poll is posted instead.
  std::string argument = ToUpperAscii(options.start_argument);
  bool port_configured = Settings::IsComPortSet();
  if (port_configured) presence_->SetConnectionEditing(false);
  if (argument == "AUTO_START_REZIDENT" && port_configured) {
    driver_->SetDriverStarted(true);
  } else {
    // The window is shown: one poll now instead of three seconds from now.
    loop_.PostToMain([this] { presence_->StatusPoll(); });
  }
  return true;
}

// Without a start callback no HTTP service runs; success fills http_address_ and http_port_, which
// BringToFront puts in its console link, and failure is both journaled and logged.
void App::StartHttpService(const AppOptions& options) {
  if (!options.start_http_service) return;
  std::string error;
  if (options.start_http_service(http_address_, http_port_, error)) {
    AddJournalLine("Server HTTP", "HTTP server started on " + http_address_ + ":" + std::to_string(http_port_),
                   StatusKind::kInformation);
  } else {
    AddJournalLine("Server HTTP", error, StatusKind::kError);
    LogError(error);
  }
}

// While the driver runs, its scan loop is asked to stop with exit as the pending action instead of
// shutting down here; exit_requested_ stays set, so repeat calls return at once.
void App::RequestExit() {
  if (exit_requested_) return;
  exit_requested_ = true;
  if (driver_->IsDriverStarted()) {
    driver_->RequestScanStop(PendingAction::kExit);
  } else {
    Shutdown();
  }
}

// exit_requested_ is checked first, so a restart asked for while an exit is already pending leaves
// restart_requested_ false.
void App::RequestRestart() {
  if (exit_requested_) return;
  restart_requested_ = true;
  RequestExit();
}

void App::Shutdown() {
  // Downloads first: a PDF step may wait for the DUK folder the updater
  // would extract into once its download ended.
  if (windows_ != nullptr) windows_->StopRequests();
  // A DUK tool left running would outlive the program over its export folder.
  GeneratePdfThread::StopAll();
  if (windows_ != nullptr) windows_->Stop();
  presence_->Stop();
  mail_->Stop();
  loop_.Stop();
}

void App::AddJournalLine(const std::string& title, const std::string& text, StatusKind kind, bool replace_last) {
  journal_.AddJournalLine(title, text, static_cast<int>(kind), replace_last);
}

void App::ShowTrayBalloon(const std::string& text, const std::string& title, NotificationKind kind) {
  journal_.AddNotification(text, title, static_cast<int>(kind));
}

void App::ShowMessage(const std::string& text) { journal_.AddMessageBox(text); }

void App::ShowMessage(const std::string& text, const std::string& title, NotificationKind kind) {
  journal_.AddMessageBox(text, title, static_cast<int>(kind));
}

void App::Report(const std::string& text, const std::string& title, NotificationKind kind) {
  if (ConsoleVisible()) {
    ShowMessage(text);
  } else {
    ShowTrayBalloon(text, title, kind);
  }
}

// Visibility is read before last_heartbeat_ is updated: the first heartbeat ever, or one 5 s or
// more after the previous, tells the windows the console was shown again.
void App::ConsoleHeartbeat(std::chrono::steady_clock::time_point now) {
  const bool shown = !ConsoleVisibleAt(now);
  last_heartbeat_ = now;
  if (shown && windows_ != nullptr) windows_->ConsoleShown(now);
}

bool App::ConsoleVisibleAt(std::chrono::steady_clock::time_point now) const {
  // A zero time point means no heartbeat yet, so the console counts as hidden until the first one.
  return last_heartbeat_ != std::chrono::steady_clock::time_point{} && now - last_heartbeat_ < kConsoleHeartbeatLimit;
}

void App::BringToFront() {
  AddJournalLine("Tarvo", "Consola: http://" + http_address_ + ":" + std::to_string(http_port_) + "/",
                 StatusKind::kNotice);
}

namespace {

// The core's command thread: a Z report it prints is followed by the Z
// steps right there, inside the device lock and on the same connection,
// before the next text goes out.
class CoreCommandThread final : public Thread_Command_Execution {
 public:
  // Returns the thread unstarted; a first text that is blank after trimming is not added.
  static std::shared_ptr<Thread_Command_Execution> Create(const std::string& first_text, MainLoop* loop,
                                                          ZReportSteps::Runner z_steps) {
    std::shared_ptr<Thread_Command_Execution> thread(new CoreCommandThread(loop, std::move(z_steps)));
    if (!Trim(first_text).empty()) thread->AddCommandText(first_text);
    return thread;
  }

 private:
  CoreCommandThread(MainLoop* loop, ZReportSteps::Runner z_steps)
      : Thread_Command_Execution(loop), z_steps_(std::move(z_steps)) {}

  // Called on the command thread after each command; a Z report hands this thread's port and its
  // "nRep" output value to the Z steps.
  void AfterCommand(Tserial& port, const ComandaDatecs& command) override {
    if (IsZReport(command) && z_steps_) z_steps_(port, command.OutputValue("nRep"));
  }

  ZReportSteps::Runner z_steps_;
};

}  // namespace

std::function<void(Tserial&, const std::string&)> App::ZSteps() const {
  return z_steps_ ? z_steps_->Steps() : nullptr;
}

std::shared_ptr<Thread_Command_Execution> App::NewDeviceCommand(const std::string& first_text) {
  return CoreCommandThread::Create(first_text, &loop_, ZSteps());
}

void App::RunDeviceCommand(const std::string& text, std::function<void(Thread_Command_Execution&)> callback) {
  auto thread = NewDeviceCommand(text);
  // The handler runs when the thread ends; a given callback takes over entirely, the failure case
  // included.
  thread->SetTerminationHandler([this, callback](Thread_Command_Execution& ended) {
    if (callback) {
      callback(ended);
    } else if (!ended.Success()) {
      ShowMessage(ended.Error());
    }
  });
  thread->Start();
}

bool App::SaveSetting(const char* key, const std::string& value, std::string* error_out) {
  std::string error;
  if (!Settings::Save(key, value, error)) {
    LogError(error);
    if (error_out != nullptr) {
      *error_out = error;
    } else {
      ShowMessage(error);
    }
    return false;
  }
  return true;
}

// The core's own part of the console: the program, its journal, the
// actions of the tray menu and the drawer, the driver and the mail status.
// The windows register their own parts when they are made.
void App::RegisterWithConsole() {
  // Every console request counts as a heartbeat, which is how ConsoleVisible learns that a page is
  // open.
  console_.SetRequestHook([this] { ConsoleHeartbeat(); });
  // since is a journal sequence: only later events are sent, and last_seq tells the page where to
  // continue on its next poll.
  console_.AddPanel("program", [this](uint64_t since) {
    nlohmann::json events = nlohmann::json::array();
    for (const auto& event : journal_.Since(since)) {
      events.push_back({{"seq", event.sequence},
                        {"kind", EventKindName(event.kind)},
                        {"time", event.time},
                        {"title", event.title},
                        {"text", event.text},
                        {"level", event.level},
                        {"replace_last", event.replaces_last}});
    }
    return nlohmann::json{{"version", version_},
                          {"exit_pending", exit_requested_},
                          {"events", events},
                          {"last_seq", journal_.LastSequence()}};
  });
  console_.AddCommand("exit", [this] { RequestExit(); });
  console_.AddCommand("raise", [this] { BringToFront(); });
  console_.AddCommand("help_shown", [] {});
  // A failure is shown as a message and also reported to the console as false.
  console_.AddAction("open_drawer", [this](const ConsoleArgs&, std::string& error) {
    if (OpenSeparateDrawer(error)) return true;
    ShowMessage(error);
    return false;
  });
  driver_->Register(console_);
  mail_->Register(console_);
}

}  // namespace tarvo
