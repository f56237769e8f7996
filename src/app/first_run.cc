#include "app/first_run.h"

#include <system_error>

#include "common/atomic_file.h"

namespace tarvo {

namespace {
constexpr const char* kMarkerName = "device_prepared";
}  // namespace

void FirstRunNotice::Open(const std::filesystem::path& home) {
  marker_ = home / kMarkerName;
  std::error_code ignored;
  pending_ = !std::filesystem::exists(marker_, ignored);
}

void FirstRunNotice::MarkDone() {
  if (!pending_) return;
  pending_ = false;
  // Not being able to remember it only shows the warning again next run.
  std::string error;
  WriteFileAtomically(marker_, "prepared\n", 0600, error);
}

}  // namespace tarvo
