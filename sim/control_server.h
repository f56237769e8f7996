// The control interface: a UNIX stream socket where each line a client sends is one JSON
// request and each line it gets back is the JSON answer (see README.md for the requests).
// Run() executes on one dedicated thread and serves all clients; Stop() from any thread.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "simulator.h"

namespace devsim {

class ControlServer {
 public:
  ControlServer(Simulator& simulator, std::string socket_path);
  ~ControlServer();

  bool Start(std::string& error);
  void Run();
  void Stop() { stopping_ = true; }
  const std::string& socket_path() const { return socket_path_; }

 private:
  struct Client {
    int fd = -1;
    std::string pending;
  };

  void Accept();
  bool Serve(Client& client);  // false when the client has gone
  std::string Answer(const std::string& line);

  Simulator& simulator_;
  std::string socket_path_;
  int listen_fd_ = -1;
  std::vector<Client> clients_;
  std::atomic<bool> stopping_{false};
};

}  // namespace devsim
