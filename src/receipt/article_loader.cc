#include "receipt/article_loader.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <tuple>
#include <utility>

#include "common/amount.h"
#include "common/text.h"
#include "config/setting_readers.h"
#include "config/settings.h"
#include "device/catalogue.h"
#include "device/command_execution.h"
#include "device/device_lock.h"
#include "device/device_status.h"
#include "device/serial_port.h"
#include "receipt/article_store.h"

namespace tarvo {

namespace {

constexpr const char* kUnitNames[] = {"BUC", "KG", "GR", "L", "ML", "M", "MP", "SET", "BAX", "POR"};
constexpr int kUnitCount = 10;
constexpr int kDepartmentCount = 99;
constexpr const char* kVatPositions = "ABCD ";
constexpr const char* kMarkerName = "TARVO";

// Both parts trimmed; without the separator the first part is the whole text
// as it stands and the second part empty.
std::pair<std::string, std::string> SplitAtFirst(const std::string& text, char separator) {
  size_t pos = text.find(separator);
  if (pos == std::string::npos) return {text, ""};
  return {Trim(text.substr(0, pos)), Trim(text.substr(pos + 1))};
}

bool ParseNumber(const std::string& text, int& value) { return ParseInt32(Trim(text), value); }

// Whether the preparation's Z report has a day to close. Once the device has
// a Z, a day without payments since then holds no sale: a Z would only add
// an empty record to the fiscal memory, whose records are permanent and few
// (a preparation cut off after its Z and started again would add one at
// every start). A device that never made a Z gets its first, as always.
bool DayToClose(Tserial& port, FiscalPrinterStatus& status, bool& close, std::string& error) {
  close = true;
  std::optional<ComandaDatecs> command;
  std::string command_error;
  if (!ProcessLine(&port, "64", command, &status, command_error)) {
    error = "64 :" + command_error;
    return false;
  }
  int last_z = 0;
  if (!ParseNumber(command->OutputValue("Number"), last_z) || last_z <= 0) return true;
  if (!ProcessLine(&port, "110,A", command, &status, command_error)) {
    error = "110,A :" + command_error;
    return false;
  }
  // The nine payment totals come first; the counters after them are not money.
  const auto& payments = command->outputs.Parameters();
  close = false;
  for (size_t i = 0; i < payments.size() && i < 9; ++i) {
    if (!Amount::ParseOrZero(payments[i].value).IsZero()) close = true;
  }
  return true;
}

}  // namespace

std::vector<std::string> DevicePreparationUnitTexts() {
  std::vector<std::string> texts;
  for (int u = 1; u <= kUnitCount; ++u) {
    texts.push_back("196,P" + std::to_string(u) + "," + kUnitNames[u - 1] + "\t3");
  }
  return texts;
}

std::vector<std::string> DevicePreparationDepartmentTexts() {
  std::vector<std::string> texts;
  for (int u = 1; u <= kUnitCount; ++u) {
    for (int g = 1; g <= 5; ++g) {
      std::string d = std::to_string(5 * (u - 1) + g);
      texts.push_back("131,P" + d + ",Dept." + d + "\n" + kVatPositions[g - 1] + ",0,9," + std::to_string(u));
    }
  }
  return texts;
}

u_thread_read_plu::u_thread_read_plu(Callbacks callbacks) : callbacks_(std::move(callbacks)) {
  const DeviceLinkSettings link = ReadDeviceLink();
  port_name_ = link.port_name;
  speed_ = link.speed;
}

u_thread_read_plu::~u_thread_read_plu() { Wait(); }

void u_thread_read_plu::Start() {
  worker_ = std::thread([this] { Run(); });
}

void u_thread_read_plu::Wait() {
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void u_thread_read_plu::Run() {
  try {
    std::lock_guard device_lock(TheDeviceLock());
    Tserial port;
    if (OpenDevicePort(port, port_name_, speed_, 2, message_)) {
      FiscalPrinterStatus status;
      std::string error;
      success_ = Load(port, status, error);
      if (!success_) message_ = error;
      port.Close();
    }
  } catch (const std::exception& e) {
    // Nothing below is meant to raise; a thread must not end the process if it does.
    success_ = false;
    message_ = std::string("u_thread_read_plu| ") + e.what();
  }
  finished_ = true;
}

bool u_thread_read_plu::Load(Tserial& port, FiscalPrinterStatus& status, std::string& error) {
  std::optional<ComandaDatecs> command;
  if (!ProcessLine(&port, "131,R99", command, &status, error)) return false;
  std::string marker = SplitAtFirst(command->OutputValue("NameAndTaxGroup"), '\n').first;
  if (ToUpperUtf8(marker) != kMarkerName) {
    if (callbacks_.notify) {
      callbacks_.notify("Prima initializare poate dura cateva minute", "Tarvo - Va rugam asteptati", 1);
    }
    if (callbacks_.journal) {
      // Said before anything is sent: neither step can be undone on a fiscal device.
      callbacks_.journal(port_name_, kFirstPreparationWarning, 3);
      callbacks_.journal(port_name_,
                         "Va rugam asteptati prima initializare a casei, aceasta operatiune poate dura 1-2 minute", 3);
    }
    if (!PrepareDevice(port, status, error)) return false;
  }
  return LoadArticles(port, status, error) && LoadDepartments(port, status, error) && LoadUnits(port, status, error);
}

bool u_thread_read_plu::PrepareDevice(Tserial& port, FiscalPrinterStatus& status, std::string& error) {
  auto run = [&](const std::string& text, const char* separator) {
    std::string command_error;
    if (ProcessLine(&port, text, &status, command_error)) return true;
    error = text + separator + command_error;
    return false;
  };
  bool close_day = true;
  if (!DayToClose(port, status, close_day, error)) return false;
  if (close_day) {
    std::optional<ComandaDatecs> z_report;
    std::string command_error;
    if (!ProcessLine(&port, "69,1N", z_report, &status, command_error)) {
      error = "69,1N :" + command_error;
      return false;
    }
    if (callbacks_.z_report) callbacks_.z_report(port, z_report->OutputValue("nRep"));
  }
  if (!run("111,Z", " :")) return false;
  for (const auto& text : DevicePreparationUnitTexts()) {
    if (!run(text, ":")) return false;
  }
  for (const auto& text : DevicePreparationDepartmentTexts()) {
    if (!run(text, ":")) return false;
  }
  // Written last: a preparation that stops half-way is repeated in full.
  return run(kMarkerDepartmentText, ":");
}

bool u_thread_read_plu::LoadArticles(Tserial& port, FiscalPrinterStatus& status, std::string& error) {
  ArticleStore& store = TheArticleStore();
  store.SetArticles({});
  std::optional<ComandaDatecs> command;
  if (!ProcessLine(&port, "107,F", command, &status, error)) return false;
  while (!command->ResultNotPerformed) {
    PLU article;
    if (!ParseNumber(command->OutputValue("PLU"), article.number) ||
        !ParseNumber(command->OutputValue("Dept"), article.department)) {
      error = "Error PLU ";
      return false;
    }
    article.name = ToUpperUtf8(SplitAtFirst(command->OutputValue("NameAndBarcode"), '\n').first);
    store.AddArticle(std::move(article));
    if (!ProcessLine(&port, "107,N", command, &status, error)) return false;
  }
  return true;
}

bool u_thread_read_plu::LoadDepartments(Tserial& port, FiscalPrinterStatus& status, std::string& error) {
  ArticleStore& store = TheArticleStore();
  store.SetDepartments({});
  for (int n = 1; n <= kDepartmentCount; ++n) {
    std::optional<ComandaDatecs> command;
    std::string line = "131,R" + std::to_string(n);
    if (!ProcessLine(&port, line, command, &status, error)) return false;
    Department department;
    if (!ParseNumber(command->OutputValue("DeptNum"), department.number) ||
        !ParseNumber(command->OutputValue("Measure"), department.unit)) {
      error = "Error Department " + std::to_string(n);
      return false;
    }
    std::tie(department.name, department.vat_group) = SplitAtFirst(command->OutputValue("NameAndTaxGroup"), '\n');
    store.AddDepartment(std::move(department));
  }
  return true;
}

bool u_thread_read_plu::LoadUnits(Tserial& port, FiscalPrinterStatus& status, std::string& error) {
  ArticleStore& store = TheArticleStore();
  store.SetUnits({});
  for (int n = 1; n <= kUnitCount; ++n) {
    std::optional<ComandaDatecs> command;
    std::string line = "196,R" + std::to_string(n);
    if (!ProcessLine(&port, line, command, &status, error)) return false;
    UnitofMeasure unit;
    if (!ParseNumber(command->OutputValue("Number"), unit.number)) {
      error = "Error UnitofMeasure " + std::to_string(n);
      return false;
    }
    auto [name, value] = SplitAtFirst(command->OutputValue("Text"), '\t');
    unit.name = ToUpperUtf8(name);
    // An unprogrammed unit reads with an empty text: it has no value.
    if (!ParseNumber(value, unit.value)) unit.value = 0;
    store.AddUnit(std::move(unit));
  }
  return true;
}

}  // namespace tarvo
