// Fuzz targets run millions of inputs; the error log must not grow on disk
// meanwhile. The home folder gets a directory named error.log, which the
// logger cannot open and so silently skips.
#pragma once

#include <stdlib.h>

#include <filesystem>

#include "common/home.h"

namespace tarvo {

inline void UseThrowawayHome() {
  char tmpl[] = "/tmp/tarvo-fuzz-XXXXXX";
  std::filesystem::path home = ::mkdtemp(tmpl);
  std::filesystem::create_directory(home / "error.log");
  SetProgramHome(home);
}

}  // namespace tarvo
