#include "http/console_api.h"

#include <sys/random.h>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/cif.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/settings.h"
#include "console/console_assets.h"
#include "device/port_discovery.h"

namespace tarvo {

namespace {

using nlohmann::ordered_json;

const char* const kApiPrefix = "/api/v1/console/";
// A browser keeps idle connections open; with ten slots for the whole
// service, the console must not hold any of them between its requests.
const std::pair<std::string, std::string> kClose{"Connection", "close"};

HttpResponse JsonAnswer(int status, const ordered_json& body) {
  HttpResponse response{status, "application/json; charset=utf-8", {{"Cache-Control", "no-store"}, kClose}, body.dump()};
  return response;
}

HttpResponse Refused(int status, const std::string& message) {
  return JsonAnswer(status, ordered_json{{"ok", false}, {"error", message}});
}

// Settings the console shows, as flags or texts.
const char* const kFlagSettings[] = {"DivideValuesBy100", "AutoCorrectTotal", "PermiteCifManual",
                                     "AutomaticOldCUIWithInvoice", "DrawerType", "PrintQr"};
const char* const kTextSettings[] = {"ExtensiiBon", "AutomaticOldCUITextToFind", "EMailSubject", "DefaultUnit",
                                     "DrawerPort"};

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

ordered_json AutoDetectJson(TF_Auto_Detect_Serial* window) {
  if (window == nullptr || !window->Shown()) return nullptr;
  AutoDetectView view = window->View();
  ordered_json rows = ordered_json::array();
  for (const auto& row : view.rows) rows.push_back({{"port", row.port}, {"status", row.status}, {"found", row.found}});
  return ordered_json{
      {"rows", rows},
      {"progress",
       {{"visible", view.progress_visible}, {"position", view.progress_position}, {"max", view.progress_max}}},
      {"button", {{"caption", view.button_caption}, {"enabled", view.button_enabled}}},
      {"exit_enabled", view.exit_enabled},
      {"searching", view.searching}};
}

// ---- operator functions: reports window, cash window, VAT tab ----

ordered_json ReportsJson(TFormaRapoarte* window) {
  if (window == nullptr || !window->Shown()) return nullptr;
  ReportsView view = window->View();
  return ordered_json{{"page", view.page},
                      {"busy", view.busy},
                      {"stop_visible", view.stop_visible},
                      {"from", view.from},
                      {"to", view.to},
                      {"z_first", view.z_first},
                      {"z_last", view.z_last},
                      {"type_data", view.type_data},
                      {"type_z", view.type_z},
                      {"lines_data", view.lines_data},
                      {"lines_z", view.lines_z}};
}

ordered_json CashJson(TF_Depuneri_Retragere* window) {
  if (window == nullptr) return nullptr;
  CashView view = window->View();
  return ordered_json{{"mode", view.mode},
                      {"title", view.title},
                      {"input", view.input},
                      {"status", view.status},
                      {"confirm_caption", view.confirm_caption},
                      {"confirm_enabled", view.confirm_enabled},
                      {"colour", view.colour},
                      {"busy", view.busy}};
}

ordered_json VatJson(VatTab& tab) {
  VatView view = tab.View();
  return ordered_json{{"state", VatStateName(view.state)},
                      {"boxes", view.boxes},
                      {"button1_caption", view.button1_caption},
                      {"button1_enabled", view.button1_enabled},
                      {"focus", view.focus},
                      {"info", view.info}};
}

// A number argument given as a JSON number or as its text.
bool NumberArgument(const ordered_json& request, const char* name, double& value) {
  if (!request.contains(name)) return false;
  const ordered_json& argument = request[name];
  if (argument.is_number()) {
    value = argument.get<double>();
    return true;
  }
  int whole = 0;
  if (argument.is_string() && ParseInt32(Trim(argument.get<std::string>()), whole)) {
    value = whole;
    return true;
  }
  return false;
}

std::string StringArgument(const ordered_json& request, const char* name) {
  return request.contains(name) && request[name].is_string() ? request[name].get<std::string>() : std::string();
}

// "reports_set": any of the dates, the Z range and the two report types.
bool SetReportsFields(TFormaRapoarte& window, const ordered_json& request, std::string& error) {
  if (request.contains("from") && !window.SetFromDate(StringArgument(request, "from"), error)) return false;
  if (request.contains("to") && !window.SetToDate(StringArgument(request, "to"), error)) return false;
  double number = 0;
  for (const char* name : {"z_first", "z_last", "type_data", "type_z"}) {
    if (!request.contains(name)) continue;
    if (!NumberArgument(request, name, number)) {
      error = std::string("Valoare invalida pentru ") + name;
      return false;
    }
    const std::string field = name;
    bool ok = field == "z_first"   ? window.SetZFirst(number, error)
              : field == "z_last"  ? window.SetZLast(number, error)
              : field == "type_data" ? window.SetReportType("data", static_cast<int>(number), error)
                                     : window.SetReportType("dupanrz", static_cast<int>(number), error);
    if (!ok) return false;
  }
  return true;
}

bool StandardReportNamed(const std::string& name, StandardReport& button) {
  static const std::pair<const char*, StandardReport> kButtons[] = {
      {"x_plu", StandardReport::kXPlu},
      {"x_departments", StandardReport::kXDepartments},
      {"x_operators", StandardReport::kXOperators},
      {"z_plu", StandardReport::kZPlu},
      {"z_operators", StandardReport::kZOperators},
  };
  for (const auto& [text, value] : kButtons) {
    if (name == text) {
      button = value;
      return true;
    }
  }
  return false;
}

// The console actions of the operator functions; false for any other action.
bool RunOperatorAction(App& app, const std::string& action, const ordered_json& request, bool& ok,
                       std::string& error) {
  if (action == "report_x") {
    app.RunXReport();
  } else if (action == "report_z") {
    app.RunZReport();
  } else if (action == "reports_open") {
    app.OpenReportsWindow();
  } else if (action == "reports_close" || action == "reports_page" || action == "reports_set" ||
             action == "reports_standard" || action == "reports_print" || action == "reports_display" ||
             action == "reports_stop") {
    TFormaRapoarte* window = app.ReportsWindow();
    if (window == nullptr || !window->Shown()) {
      ok = false;
      error = "Fereastra de rapoarte nu este deschisa";
    } else if (action == "reports_close") {
      ok = window->PressExit();
      if (!ok) error = "Asteptati terminarea raportului";
    } else if (action == "reports_page") {
      ok = window->SelectPage(StringArgument(request, "page"), error);
    } else if (action == "reports_set") {
      ok = SetReportsFields(*window, request, error);
    } else if (action == "reports_standard") {
      StandardReport button;
      if (!StandardReportNamed(StringArgument(request, "button"), button)) {
        ok = false;
        error = "Raport necunoscut: " + StringArgument(request, "button");
      } else {
        ok = window->PressStandard(button, error);
      }
    } else if (action == "reports_print") {
      ok = window->PressPrint(error);
    } else if (action == "reports_display") {
      ok = window->PressDisplay(error);
    } else {
      window->PressStop();
    }
  } else if (action == "cash_open") {
    double mode = -1;
    if (!NumberArgument(request, "mode", mode) || (mode != 0 && mode != 1)) {
      ok = false;
      error = "Valoare invalida pentru mode";
    } else {
      ok = app.OpenCashWindow(static_cast<int>(mode), error);
    }
  } else if (action == "cash_input" || action == "cash_confirm" || action == "cash_close") {
    TF_Depuneri_Retragere* window = app.CashWindow();
    if (window == nullptr) {
      ok = false;
      error = "Fereastra de numerar nu este deschisa";
    } else if (action == "cash_input") {
      window->SetInput(StringArgument(request, "text"));
    } else if (action == "cash_confirm") {
      ok = window->PressConfirm();
      if (!ok) error = window->View().confirm_caption;
    } else {
      window->PressExit();
    }
  } else if (action == "vat_activate") {
    app.VatRatesTab().Activate();
  } else if (action == "vat_refresh") {
    app.VatRatesTab().Refresh();
  } else if (action == "vat_button1") {
    app.VatRatesTab().PressButton1();
  } else if (action == "vat_set") {
    double index = -1;
    if (!NumberArgument(request, "index", index)) {
      ok = false;
      error = "Valoare invalida pentru index";
    } else {
      ok = app.VatRatesTab().SetBox(static_cast<int>(index), StringArgument(request, "text"), error);
    }
  } else {
    return false;
  }
  return true;
}

// ---- end of operator functions ----

// Everything the page shows, read on the main thread.
ordered_json StateJson(App& app, uint64_t since) {
  ordered_json settings = ordered_json::object();
  for (const char* key : kFlagSettings) settings[key] = Settings::Value(key) == "1";
  for (const char* key : kTextSettings) settings[key] = Settings::Value(key);
  settings["AutoStart"] = app.AutoStartEntry();
  ordered_json status_lines = ordered_json::array();
  ordered_json status_checked = ordered_json::array();
  for (const auto& line : app.DeviceStatus().ListLines()) {
    status_lines.push_back(line.text);
    status_checked.push_back(line.checked);
  }
  ordered_json events = ordered_json::array();
  for (const auto& event : app.journal().Since(since)) {
    events.push_back({{"seq", event.sequence},
                      {"kind", EventKindName(event.kind)},
                      {"time", event.time},
                      {"title", event.title},
                      {"text", event.text},
                      {"level", event.level},
                      {"replace_last", event.replaces_last}});
  }
  const DeviceIdentity& device = app.Identity();
  return ordered_json{{"ok", true},
                      {"version", app.Version()},
                      {"driver_started", app.IsDriverStarted()},
                      {"stopping", app.Stopping()},
                      {"exit_pending", app.ExitPending()},
                      {"connection_panel", app.ConnectionPanel()},
                      {"connection_editing", app.ConnectionEditing()},
                      {"ports", app.Ports()},
                      {"selected_port", app.SelectedPort()},
                      {"configured_port", Settings::IsComPortSet() ? Settings::Value("SerialComPort") : ""},
                      {"device",
                       {{"model", device.model},
                        {"serial", device.serial},
                        {"cif", device.cif},
                        {"header", device.header}}},
                      {"status_lines", status_lines},
                      {"status_checked", status_checked},
                      {"scan_folder", app.ScanFolderText()},
                      {"settings", settings},
                      {"pending_cif", app.GetPendingCif()},
                      {"maintenance_busy", app.MaintenanceBusy()},
                      {"auto_detect", AutoDetectJson(app.AutoDetectWindow())},
                      // ---- operator functions ----
                      {"z_running", app.ZReportRunning()},
                      {"reports", ReportsJson(app.ReportsWindow())},
                      {"cash", CashJson(app.CashWindow())},
                      {"vat", VatJson(app.VatRatesTab())},
                      // ----
                      {"events", events},
                      {"last_seq", app.journal().LastSequence()}};
}

std::string FlagText(const ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_string()) return value.get<std::string>();
  return "";
}

// Runs one console action on the main thread; false with a reason for an
// unknown action or missing arguments (400), `error` for a refused one.
bool RunAction(App& app, const ordered_json& request, bool& ok, std::string& error) {
  const std::string action = request.value("action", "");
  ok = true;
  auto text = [&](const char* name) { return request.contains(name) ? FlagText(request[name]) : std::string(); };
  if (action == "start_driver") {
    app.StartDriverFromWindow(request.contains("scan_folder") ? text("scan_folder") : app.ScanFolderText());
    ok = app.IsDriverStarted();
  } else if (action == "stop_driver") {
    app.RequestScanStop(PendingAction::kNone);
  } else if (action == "exit") {
    app.RequestExit();
  } else if (action == "edit_connection") {
    app.EditConnection();
  } else if (action == "select_port") {
    app.SelectPort(text("port"));
  } else if (action == "refresh_ports") {
    app.RefreshPorts();
  } else if (action == "save_connection") {
    ok = app.SaveConnection(error);
  } else if (action == "auto_detect") {
    app.AutoDetect();
  } else if (action == "auto_detect_stop_retry" || action == "auto_detect_exit") {
    TF_Auto_Detect_Serial* window = app.AutoDetectWindow();
    if (window != nullptr && window->Shown()) {
      if (action == "auto_detect_exit") {
        window->PressExit();
      } else {
        window->PressStopRetry();
      }
    }
  } else if (action == "set_setting") {
    ok = app.SetWindowSetting(text("key"), text("value"), error);
  } else if (action == "set_autostart") {
    ok = app.SetAutoStartEntry(text("on") == "1", error);
  } else if (action == "set_print_qr") {
    ok = app.SetPrintQr(text("on") == "1", error);
  } else if (action == "set_pending_cif") {
    ok = app.SetPendingCif(Trim(text("cif")), error);
  } else if (action == "clear_articles") {
    app.ClearDeviceArticles();
  } else if (action == "open_drawer") {
    ok = app.OpenSeparateDrawer(error);
    if (!ok) app.ShowMessage(error);
  } else if (action == "raise") {
    app.BringToFront();
  } else if (action == "help_shown") {
  } else if (RunOperatorAction(app, action, request, ok, error)) {
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string NewConsoleToken() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

ConsoleApi::ConsoleApi(App& app, MainLoop& loop, std::string token)
    : app_(app), loop_(loop), token_(std::move(token)) {}

bool ConsoleApi::IsConsolePath(const std::string& path) {
  return path == "/" || path.rfind(kApiPrefix, 0) == 0 || FindConsoleAsset(path).has_value();
}

bool ConsoleApi::HostAllowed(const HttpRequest& request) const {
  std::optional<std::string> host = request.Header("Host");
  if (!host) return false;
  std::string port = ":" + std::to_string(port_);
  for (const char* name : {"127.0.0.1", "localhost"}) {
    if (*host == name + port) return true;
  }
  return false;
}

bool ConsoleApi::OriginAllowed(const HttpRequest& request) const {
  std::optional<std::string> origin = request.Header("Origin");
  if (!origin) return true;
  std::string port = ":" + std::to_string(port_);
  return *origin == "http://127.0.0.1" + port || *origin == "http://localhost" + port;
}

std::optional<HttpResponse> ConsoleApi::Handle(const HttpRequest& request) const {
  if (!IsConsolePath(request.path)) return std::nullopt;
  if (!HostAllowed(request) || !OriginAllowed(request)) return Refused(403, "Forbidden");
  if (request.body_too_large) return Refused(413, "Request body too large");
  if (request.path.rfind(kApiPrefix, 0) != 0) {
    if (request.method != "GET" && request.method != "HEAD") return Refused(405, "Use GET");
    return Page(request.path);
  }
  std::string endpoint = request.path.substr(std::string(kApiPrefix).size());
  if (endpoint == "state" && request.method == "GET") return State(request);
  if (endpoint == "action" && request.method == "POST") {
    if (request.Header("X-Tarvo-Console").value_or("") != token_) return Refused(403, "Forbidden");
    return Action(request);
  }
  return Refused(404, "Unknown console endpoint");
}

HttpResponse ConsoleApi::Page(const std::string& path) const {
  std::optional<ConsoleAsset> asset = FindConsoleAsset(path);
  if (!asset) return Refused(404, "Not found");
  std::string body(asset->content);
  if (std::string_view(asset->content_type).rfind("text/html", 0) == 0) body = ReplaceAll(body, "{{CONSOLE_TOKEN}}", token_);
  return HttpResponse{200,
                      asset->content_type,
                      {{"Cache-Control", "no-store"},
                       kClose,
                       {"X-Frame-Options", "DENY"},
                       {"X-Content-Type-Options", "nosniff"},
                       {"Referrer-Policy", "no-referrer"},
                       {"Content-Security-Policy",
                        "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; frame-ancestors 'none'"}},
                      std::move(body)};
}

HttpResponse ConsoleApi::State(const HttpRequest& request) const {
  int since = 0;
  ParseInt32(request.Query("since").value_or("0"), since);
  ordered_json state;
  bool ran = loop_.TryRunOnMain([&] {
    app_.ConsoleHeartbeat();
    state = StateJson(app_, since > 0 ? static_cast<uint64_t>(since) : 0);
  });
  if (!ran) return Refused(503, "Tarvo s-a oprit");
  return JsonAnswer(200, state);
}

HttpResponse ConsoleApi::Action(const HttpRequest& request) const {
  ordered_json body = ordered_json::parse(request.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object() || !body.contains("action") || !body["action"].is_string()) {
    return Refused(400, "Cerere invalida");
  }
  bool known = false;
  bool ok = false;
  std::string error;
  bool ran = loop_.TryRunOnMain([&] {
    app_.ConsoleHeartbeat();
    known = RunAction(app_, body, ok, error);
  });
  if (!ran) return Refused(503, "Tarvo s-a oprit");
  if (!known) return Refused(400, "Actiune necunoscuta");
  ordered_json answer{{"ok", ok}};
  if (!ok) answer["error"] = error;
  return JsonAnswer(200, answer);
}

}  // namespace tarvo
