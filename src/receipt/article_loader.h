// u_thread_read_plu: the article loader. At every driver start it fills the
// article store (articles, departments 1-99, units 1-10) from the device on a
// connection of its own, and first lays out the units and departments the
// driver sells on when the device has not met this driver before (department
// 99 is not named "TARVO").
//
// Thread contract: the creating thread (the scan loop) constructs the loader,
// which reads SerialComPort and SerialComSpeed there, and calls Start()
// exactly once. The worker holds the device lock (TheDeviceLock) for its
// whole run and is the only user of the article store meanwhile. The
// callbacks are called on the worker thread with the device lock held; the
// host marshals notify and journal to its main thread (they must not wait
// for the device lock), and runs z_report right there, on the loader's open
// port. Finished() may be polled from any thread; Success() and Message()
// are read after Wait(), or once Finished() is true. The destructor waits
// for the worker.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo {

class Tserial;
class FiscalPrinterStatus;

class u_thread_read_plu {
 public:
  struct Callbacks {
    // ShowTrayBalloon (text, title, icon kind: 1 information, 3 error).
    std::function<void(const std::string& text, const std::string& title, int kind)> notify;
    // AddJournalLine (title, text, kind); the title is the configured port.
    std::function<void(const std::string& title, const std::string& text, int kind)> journal;
    // After the preparation's Z report, with its number: the Z steps.
    std::function<void(Tserial& port, const std::string& z_number)> z_report;
  };

  explicit u_thread_read_plu(Callbacks callbacks = {});
  ~u_thread_read_plu();
  u_thread_read_plu(const u_thread_read_plu&) = delete;
  u_thread_read_plu& operator=(const u_thread_read_plu&) = delete;

  void Start();
  void Wait();
  bool Finished() const { return finished_.load(); }

  bool Success() const { return success_; }
  // The failure's text; empty after a successful load.
  const std::string& Message() const { return message_; }

  const std::string& PortName() const { return port_name_; }
  int Speed() const { return speed_; }

 private:
  void Run();
  bool Load(Tserial& port, FiscalPrinterStatus& status, std::string& error);
  bool PrepareDevice(Tserial& port, FiscalPrinterStatus& status, std::string& error);
  bool LoadArticles(Tserial& port, FiscalPrinterStatus& status, std::string& error);
  bool LoadDepartments(Tserial& port, FiscalPrinterStatus& status, std::string& error);
  bool LoadUnits(Tserial& port, FiscalPrinterStatus& status, std::string& error);

  Callbacks callbacks_;
  std::string port_name_;
  int speed_ = 0;
  std::thread worker_;
  std::atomic<bool> finished_{false};
  bool success_ = false;
  std::string message_;
};

// The journal's warning, before the first-use preparation sends anything.
inline constexpr const char* kFirstPreparationWarning =
    "Prima initializare a casei de catre Tarvo: se tipareste un raport Z (daca ziua are vanzari) si se "
    "reprogrameaza unitatile 1-10 si departamentele 1-50 si 99";

// The command texts of the first-use preparation, in the order they are sent
// after "69,1N" (skipped when the device has a Z and no payment since it)
// and "111,Z": the ten units, departments 1 to 50, then the marker
// department 99.
std::vector<std::string> DevicePreparationUnitTexts();
std::vector<std::string> DevicePreparationDepartmentTexts();
inline constexpr const char* kMarkerDepartmentText = "131,P99,TARVO\n ,0,9,1";

}  // namespace tarvo
