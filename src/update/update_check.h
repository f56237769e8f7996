// The bottom panel of the console: the local and online versions, the
// button that downloads a newer program, its progress, and the swap of the
// executable once a signed download has been verified. The restart itself
// is the caller's (an orderly stop of the whole program).
//
// Thread contract: main thread only. Requests run on Version_Update_Thread
// workers whose progress and ends come back to the main loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace tarvo {

class MainLoop;
class UpdateWorkers;
class Version_Update_Thread;

enum class LabelColour { kDefault, kRed, kGreen };

struct UpdatePanelView {
  bool panel_visible = true;
  std::string local_text;
  LabelColour local_colour = LabelColour::kDefault;
  bool online_visible = false;
  std::string online_text;
  LabelColour online_colour = LabelColour::kDefault;
  bool button_visible = false;
  bool button_enabled = true;
  std::string button_text;
  bool progress_visible = false;
  int progress = 0;
};

struct UpdateEnvironment {
  MainLoop* loop = nullptr;
  std::string local_version;           // "1.281"
  std::filesystem::path executable;    // the running file, as it was found at start-up
  std::string build_name;              // "tarvo-linux-x86_64"
  std::function<void(const std::string&)> message_box;
  std::function<void()> restart;       // after a verified swap
  std::function<void()> start_duk;     // the first check of the run starts the DUK updater
  // The threads the destructor stops and waits for (made when not given).
  std::shared_ptr<UpdateWorkers> workers;
};

class UpdateCheck {
 public:
  explicit UpdateCheck(UpdateEnvironment environment);
  // Stops the requests still running (and any other thread of the same
  // workers) and waits for them: none reports after this.
  ~UpdateCheck();

  // Asks the service for its version (at most one query at a time).
  void CheckForUpdate();
  // "Descarca versiune noua Tarvo".
  void DownloadUpdate();

  const UpdatePanelView& View() const { return view_; }
  bool QueryRunning() const { return query_running_; }
  bool DownloadRunning() const { return download_running_; }

 private:
  void OnVersionAnswer(bool success, const std::string& text);
  void OnExecutableDownloaded(bool success, const std::string& error);
  void OnSignatureDownloaded(bool success, const std::string& error);
  void EndDownload();
  void Refuse(const std::string& reason);
  std::filesystem::path NewFile() const;
  std::shared_ptr<Version_Update_Thread> Request(const std::string& url);

  UpdateEnvironment environment_;
  UpdatePanelView view_;
  bool first_check_done_ = false;
  bool query_running_ = false;
  bool download_running_ = false;
  bool newer_online_ = false;
  // Cleared on destruction: a request ending later finds no panel to report to.
  std::shared_ptr<bool> alive_;
};

// The program's build name in the version query and the download path.
std::string UpdateBuildName();

}  // namespace tarvo
