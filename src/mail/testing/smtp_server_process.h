// Test support: a real SMTP server on loopback (tests/e2e/smtp_server.py,
// aiosmtpd under the system's Python) as a child process, storing each mail
// it accepts as NNNN.eml in a folder of its own. Optionally with STARTTLS
// and a login on a throwaway certificate, or refusing every mail.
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
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace tarvo::testing {

#ifdef TARVO_SMTP_SERVER_SCRIPT
inline constexpr const char* kSmtpServerScript = TARVO_SMTP_SERVER_SCRIPT;
#else
inline constexpr const char* kSmtpServerScript = "";
#endif

// A loopback port nothing listens on (it was free a moment ago).
inline int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

struct SmtpServerOptions {
  bool tls = false;  // STARTTLS required; the certificate is CaFile()
  std::string user;  // a login required when set
  std::string password;
  bool refuse = false;  // 550 to every mail
};

class SmtpServerProcess {
 public:
  explicit SmtpServerProcess(const SmtpServerOptions& options = {}) {
    std::filesystem::create_directory(folder_.path() / "mail");
    std::vector<std::string> args = {"/usr/bin/python3", kSmtpServerScript, "--maildir",
                                     (folder_.path() / "mail").string()};
    if (options.tls) args.insert(args.end(), {"--tls", folder_.path().string()});
    if (!options.user.empty()) args.insert(args.end(), {"--user", options.user, "--password", options.password});
    if (options.refuse) args.push_back("--refuse");
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* output = ::fdopen(out[0], "r");
    char line[128];
    if (output != nullptr && std::fgets(line, sizeof line, output) != nullptr) std::sscanf(line, "PORT %d", &port_);
    if (output != nullptr) std::fclose(output);
  }
  ~SmtpServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  SmtpServerProcess(const SmtpServerProcess&) = delete;
  SmtpServerProcess& operator=(const SmtpServerProcess&) = delete;

  // 0 when the server did not start (no aiosmtpd, no script).
  int Port() const { return port_; }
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
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tarvo::testing
