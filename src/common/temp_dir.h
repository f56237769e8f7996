// A temporary folder removed on destruction; tests use it as the program's
// home. Header-only, one owner thread.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tarvo {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in the buffer itself and creates the folder for the
    // owner only, so the template needs a writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps remove_all from throwing inside a destructor; a folder that
    // cannot be removed stays behind.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void Write(const std::string& name, const std::string& contents) const {
    // A temporary stream: the file is created or truncated, written and closed before Write
    // returns.
    std::ofstream(path_ / name, std::ios::binary) << contents;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }
  bool Exists(const std::string& name) const { return std::filesystem::exists(path_ / name); }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvo
