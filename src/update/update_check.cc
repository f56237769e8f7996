/*
 * Drives the update panel. It asks the service for the online version and compares it with the
 * local one. When the user asks, it downloads the new executable, then its signature, verifies
 * them and swaps the executable in before restarting. Each step starts a Version_Update_Thread
 * whose termination handler calls the next On... method. The order is CheckForUpdate →
 * OnVersionAnswer, then DownloadUpdate → OnExecutableDownloaded → OnSignatureDownloaded. view_
 * holds the state those handlers change, and query_running_ and download_running_ stop a second
 * query or download from starting.
 */
#include "update/update_check.h"

#include "common/text.h"
#include "config/settings.h"
#include "update/self_update.h"
#include "update/signature.h"
#include "update/update_service.h"
#include "update/update_workers.h"
#include "update/version_compare.h"
#include "update/version_update_thread.h"

#ifndef TARVO_BUILD_NAME
#define TARVO_BUILD_NAME "tarvo-linux"
#endif

namespace tarvo {

namespace {

const char* const kOnlineCaption = "Versiune Online: ";
const char* const kDownloadCaption = "Descarca versiune noua Tarvo";
const char* const kPackageManagerCaption = "Actualizarile Tarvo vin prin managerul de pachete al sistemului";
const char* const kNoKeyMessage =
    "Versiunea noua nu poate fi verificata: cheia publica pentru actualizari (UPDATEPUBLICKEY din settings.ini) "
    "nu este configurata, asa ca nu se descarca nimic.";

}  // namespace

std::string UpdateBuildName() { return TARVO_BUILD_NAME; }

UpdateCheck::UpdateCheck(UpdateEnvironment environment)
    : environment_(std::move(environment)), alive_(std::make_shared<bool>(true)) {
  if (!environment_.workers) environment_.workers = std::make_shared<UpdateWorkers>();
  view_.local_text = "Versiune Tarvo: " + environment_.local_version;
  view_.online_text = "Versiune Online:";
  view_.button_text = kDownloadCaption;
}

UpdateCheck::~UpdateCheck() {
  *alive_ = false;
  // The shared workers are cancelled first, so that no request started here writes to tarvo.new
  // after it is removed.
  environment_.workers->Cancel();
  std::error_code ec;
  // tarvo.new is removed only while a download is running. In that case it may be a partial file
  // that was never verified.
  if (download_running_) std::filesystem::remove(NewFile(), ec);  // a part, never verified
}

std::shared_ptr<Version_Update_Thread> UpdateCheck::Request(const std::string& url) {
  // Every request shares environment_.workers, so the single Cancel in the destructor reaches them
  // all.
  auto request = Version_Update_Thread::Create(url, environment_.loop);
  request->SetWorkers(environment_.workers);
  return request;
}

void UpdateCheck::CheckForUpdate() {
  // start_duk runs on the first check only. Later checks skip it.
  if (!first_check_done_) {
    first_check_done_ = true;
    if (environment_.start_duk) environment_.start_duk();
  }
  // If a version query is still in flight, a repeated check does nothing.
  if (query_running_) return;
  view_.button_visible = false;
  std::string base = UpdateServiceBase();
  // With no service base configured, the no-service sentence is shown in red and no query is
  // started.
  if (base.empty()) {
    view_.online_visible = true;
    view_.online_text = std::string(kOnlineCaption) + kNoServiceSentence;
    view_.online_colour = LabelColour::kRed;
    return;
  }
  query_running_ = true;
  auto query = Request(VersionQueryUrl(base, environment_.build_name));
  query->SetTerminationHandler([this, alive = alive_](Version_Update_Thread& ended) {
    // A result code of 1 counts as success. The answer text is passed in that case, and the error
    // text otherwise.
    if (*alive) OnVersionAnswer(ended.ResultCode() == 1, ended.ResultCode() == 1 ? ended.AnswerText() : ended.ErrorText());
  });
  query->Start();
}

void UpdateCheck::OnVersionAnswer(bool success, const std::string& text) {
  query_running_ = false;
  view_.online_visible = true;
  view_.button_visible = false;
  if (!success) {
    view_.online_text = kOnlineCaption + text;
    view_.online_colour = LabelColour::kRed;
    return;
  }
  std::string online = Trim(text);
  view_.online_text = kOnlineCaption + online;
  // A result above 0 means the online version is newer. That case shows the local label red, the
  // online label green and offers the download button.
  int order = CompareVersions(online, environment_.local_version);
  newer_online_ = order > 0;
  // Equal versions hide the panel and the online label and colour both labels green.
  if (order == 0) {
    view_.panel_visible = false;
    view_.local_colour = LabelColour::kGreen;
    view_.online_colour = LabelColour::kGreen;
    view_.online_visible = false;
    return;
  }
  view_.panel_visible = true;
  view_.local_colour = order > 0 ? LabelColour::kRed : LabelColour::kGreen;
  view_.online_colour = order > 0 ? LabelColour::kGreen : LabelColour::kRed;
  // While a download is running no button is shown, so a repeated check cannot offer a second
  // download.
  if (order > 0 && !download_running_) {
    view_.button_visible = true;
    // If the folder cannot be written, the button is still shown but disabled, with the
    // package-manager caption.
    bool writable = ExecutableFolderWritable(environment_.executable);
    view_.button_enabled = writable;
    view_.button_text = writable ? kDownloadCaption : kPackageManagerCaption;
  }
}

std::filesystem::path UpdateCheck::NewFile() const {
  return environment_.executable.parent_path() / kNewExecutableName;
}

void UpdateCheck::DownloadUpdate() {
  // This guards against repeat clicks and a disabled button. A download can start only after
  // OnVersionAnswer has shown an enabled button.
  if (download_running_ || !view_.button_visible || !view_.button_enabled) return;
  std::string base = UpdateServiceBase();
  if (base.empty()) return;
  // The key is checked before downloading, so nothing is fetched that could not then be verified.
  if (Trim(Settings::Find("UpdatePublicKey")->GetValue()).empty()) {
    environment_.message_box(kNoKeyMessage);
    return;
  }
  download_running_ = true;
  view_.button_visible = false;
  view_.progress_visible = true;
  view_.progress = 0;
  auto download = Request(ExecutableUrl(base, environment_.build_name));
  download->SetTargetFile(NewFile());
  download->SetProgressHandler([this, alive = alive_](int percent) {
    // This only stores the percentage in view_; showing it is left to whatever reads view_.
    if (*alive) view_.progress = percent;
  });
  download->SetTerminationHandler([this, alive = alive_](Version_Update_Thread& ended) {
    if (*alive) OnExecutableDownloaded(ended.ResultCode() == 1, ended.ErrorText());
  });
  download->Start();
}

void UpdateCheck::EndDownload() {
  // The download button comes back so the user can try again.
  download_running_ = false;
  view_.progress_visible = false;
  view_.button_visible = true;
}

void UpdateCheck::OnExecutableDownloaded(bool success, const std::string& error) {
  std::error_code ec;
  if (!success) {
    // A failed download may have left a partial tarvo.new, so it is removed before the button
    // returns.
    std::filesystem::remove(NewFile(), ec);
    EndDownload();
    environment_.message_box("Eroare download versiune noua:" + error);
    return;
  }
  if (!std::filesystem::exists(NewFile())) {
    EndDownload();
    environment_.message_box("Download terminat dar fisierul nu a fost gasit");
    return;
  }
  // The signature URL is the executable URL plus the suffix. It is saved beside tarvo.new with the
  // same suffix, which is where VerifyDetachedSignature looks for it.
  auto signature = Request(ExecutableUrl(UpdateServiceBase(), environment_.build_name) + kSignatureSuffix);
  signature->SetTargetFile(NewFile().string() + kSignatureSuffix);
  signature->SetTerminationHandler([this, alive = alive_](Version_Update_Thread& ended) {
    if (*alive) OnSignatureDownloaded(ended.ResultCode() == 1, ended.ErrorText());
  });
  signature->Start();
}

// Both files are removed, so neither an unverified executable nor a stale signature stays beside
// the program.
void UpdateCheck::Refuse(const std::string& reason) {
  std::error_code ec;
  std::filesystem::remove(NewFile(), ec);
  std::filesystem::remove(NewFile().string() + kSignatureSuffix, ec);
  EndDownload();
  environment_.message_box("Versiunea descarcata nu a fost instalata: " + reason);
}

void UpdateCheck::OnSignatureDownloaded(bool success, const std::string& error) {
  if (!success) {
    Refuse("semnatura nu a putut fi descarcata (" + error + ")");
    return;
  }
  std::string verify_error;
  // The key is read from the settings again here, so the value in force at verification time is
  // the one used.
  if (!VerifyDetachedSignature(NewFile(), NewFile().string() + kSignatureSuffix,
                               Settings::Find("UpdatePublicKey")->GetValue(), verify_error)) {
    Refuse(verify_error);
    return;
  }
  std::error_code ec;
  // The signature file is removed before installing. tarvo.new itself is used up by the rename in
  // InstallNewExecutable.
  std::filesystem::remove(NewFile().string() + kSignatureSuffix, ec);
  std::string install_error;
  if (!InstallNewExecutable(environment_.executable, install_error)) {
    Refuse(install_error);
    return;
  }
  // EndDownload is not called on success, so download_running_ stays true and no second download
  // can start before the restart.
  view_.progress_visible = false;
  if (environment_.restart) environment_.restart();
}

}  // namespace tarvo
