// Test support: a real SMTP server on loopback (tests/e2e/smtp_server.py,
// aiosmtpd under the system's Python) as a child process, storing each mail
// it accepts as NNNN.eml in a folder of its own. Optionally with STARTTLS
// and a login on a throwaway certificate, refusing every mail, or refusing
// some recipients (for good or for now).
// Header-only; one owner thread.
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "common/testing/server_process.h"

namespace tarvo::testing {

#ifdef TARVO_SMTP_SERVER_SCRIPT
inline constexpr const char* kSmtpServerScript = TARVO_SMTP_SERVER_SCRIPT;
#else
inline constexpr const char* kSmtpServerScript = "";
#endif

struct SmtpServerOptions {
  bool tls = false;  // STARTTLS required; the certificate is CaFile()
  std::string user;  // a login required when set
  std::string password;
  bool refuse = false;  // 550 to every mail
};

// Recipients the server refuses at their RCPT.
struct SmtpRecipientRefusals {
  std::vector<std::string> for_good;  // 550
  std::vector<std::string> for_now;   // 451
};

class SmtpServerProcess {
 public:
  explicit SmtpServerProcess(const SmtpServerOptions& options = {}, const SmtpRecipientRefusals& refusals = {}) {
    std::filesystem::create_directory(folder_.path() / "mail");
    std::vector<std::string> args = {"/usr/bin/python3", kSmtpServerScript, "--maildir",
                                     (folder_.path() / "mail").string()};
    if (options.tls) args.insert(args.end(), {"--tls", folder_.path().string()});
    if (!options.user.empty()) args.insert(args.end(), {"--user", options.user, "--password", options.password});
    if (options.refuse) args.push_back("--refuse");
    for (const auto& address : refusals.for_good) args.insert(args.end(), {"--refuse-recipient", address});
    for (const auto& address : refusals.for_now) args.insert(args.end(), {"--defer-recipient", address});
    server_ = std::make_unique<ServerProcess>(args);
  }
  SmtpServerProcess(const SmtpServerProcess&) = delete;
  SmtpServerProcess& operator=(const SmtpServerProcess&) = delete;

  // 0 when the server did not start (no aiosmtpd, no script).
  int Port() const { return server_->Port(); }
  std::filesystem::path CaFile() const { return folder_.path() / "server-cert.pem"; }
  // The mails accepted so far, oldest first, as they arrived.
  std::vector<std::string> Mails() const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path() / "mail")) {
      if (entry.path().extension() == ".eml") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> mails;
    for (const auto& file : files) {
      std::FILE* in = std::fopen(file.c_str(), "rb");
      std::string text;
      char buffer[4096];
      for (size_t n; in != nullptr && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) text.append(buffer, n);
      if (in != nullptr) std::fclose(in);
      mails.push_back(text);
    }
    return mails;
  }

 private:
  TempDir folder_;
  std::unique_ptr<ServerProcess> server_;  // after the folder it writes into: stopped first
};

}  // namespace tarvo::testing
