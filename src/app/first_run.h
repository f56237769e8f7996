// Whether this home folder has yet to see its driver start on a device: the
// first start on a device Tarvo has not prepared prints a Z report and
// reprograms units and departments, which a fiscal device cannot undo, so
// the console says so beside "Start Driver Rezident" until one start has
// loaded the device's articles (and so found it prepared, or prepared it).
//
// Thread contract: main thread only.
#pragma once

#include <filesystem>

namespace tarvo {

// One sentence, shown on the driver page while the first start is to come.
inline constexpr const char* kFirstRunWarning =
    "Prima pornire: daca aceasta casa de marcat nu a fost pregatita de Tarvo, pornirea driverului tipareste un "
    "raport Z (daca ziua are vanzari) si reprogrameaza unitatile 1-10 si departamentele 1-50 si 99, "
    "ceea ce nu se poate anula pe o casa fiscala.";

class FirstRunNotice {
 public:
  // At start-up, once the home folder is known.
  void Open(const std::filesystem::path& home);

  // True until a start has loaded the device once with this home.
  bool Pending() const { return pending_; }
  // After a successful load; remembered in the home folder across runs.
  void MarkDone();

 private:
  std::filesystem::path marker_;
  bool pending_ = false;
};

}  // namespace tarvo
