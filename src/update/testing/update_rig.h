// Test support: the update service stand-in (tests/e2e/update_service.py) on
// loopback serving a folder of its own, and an Ed25519 key made with the
// openssl tool to sign what it serves. Header-only; one owner thread.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "common/file_text.h"
#include "common/temp_dir.h"
#include "common/testing/server_process.h"

namespace tarvo::testing {

#ifdef TARVO_UPDATE_SERVICE_SCRIPT
inline constexpr const char* kUpdateServiceScript = TARVO_UPDATE_SERVICE_SCRIPT;
#else
inline constexpr const char* kUpdateServiceScript = "";
#endif

// "" for a file not (yet) written.
inline std::string ReadFileText(const std::filesystem::path& path) {
  std::string bytes, error;
  return ReadFileBytes(path, bytes, error) ? bytes : std::string();
}

// Polls the predicate until it holds; false after the limit.
template <typename Predicate>
bool WaitUntil(Predicate predicate, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A key pair in a folder: key.pem (private) and the public key in the form
// the settings take (the raw 32 bytes in base64).
class SigningKey {
 public:
  SigningKey() {
    std::string dir = folder_.path().string();
    std::string command = "openssl genpkey -algorithm ed25519 -out " + dir + "/key.pem 2>/dev/null && " +
                          "openssl pkey -in " + dir + "/key.pem -pubout -outform DER 2>/dev/null | tail -c 32 | " +
                          "base64 -w0 > " + dir + "/public.b64";
    if (std::system(command.c_str()) == 0) public_key_ = ReadFileText(folder_.path() / "public.b64");
  }
  // Empty when the openssl tool failed.
  const std::string& PublicKey() const { return public_key_; }
  // Writes FILE.sig beside the file.
  bool Sign(const std::filesystem::path& file) const {
    std::string command = "openssl pkeyutl -sign -rawin -inkey " + (folder_.path() / "key.pem").string() +
                          " -in '" + file.string() + "' -out '" + file.string() + ".sig' 2>/dev/null";
    return std::system(command.c_str()) == 0;
  }

 private:
  TempDir folder_;
  std::string public_key_;
};

class UpdateService {
 public:
  // throttle_ms > 0: files go out in 64 KiB pieces that far apart.
  explicit UpdateService(int throttle_ms = 0)
      : server_(std::make_unique<ServerProcess>(std::vector<std::string>{
            "/usr/bin/python3", kUpdateServiceScript, "--root", folder_.path().string(), "--throttle",
            std::to_string(throttle_ms)})) {}

  int Port() const { return server_->Port(); }
  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(Port()); }
  const std::filesystem::path& Root() const { return folder_.path(); }

  // A file served at `url_path` ("services/update/NAME"); its folders are made.
  std::filesystem::path Serve(const std::string& url_path, const std::string& content) const {
    std::filesystem::path file = folder_.path() / url_path;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  // The answer to the version query for `build_name`.
  void OfferVersion(const std::string& build_name, const std::string& answer) const {
    Serve("versions/" + build_name, answer);
  }
  // The request lines received so far ("GET /path?query").
  std::string Requests() const { return ReadFileText(folder_.path() / "requests.log"); }

 private:
  TempDir folder_;
  std::unique_ptr<ServerProcess> server_;  // after the folder it serves: stopped first
};

}  // namespace tarvo::testing
