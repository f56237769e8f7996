/*
 * Runs one DUK update through a DukRun that refers to the caller's DukUpdate. Go takes fixed
 * steps: create the folders, fetch and parse the served versions, and pick the components whose
 * duk.ini value differs. Each picked archive and its detached signature are downloaded into
 * DUK/temp and verified, then each archive is extracted into DUK under DukFolderMutex, and duk.ini
 * is rewritten last. Every step reports through Say; the first failing step writes a kDukFailed
 * line and returns false. Start wraps the journal so its lines are posted to the main loop, and
 * calls Run on a detached thread counted in the workers.
 */
#include "update/duk_operations.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "common/atomic_file.h"
#include "common/file_text.h"
#include "common/main_loop.h"
#include "common/text.h"
#include "config/log.h"
#include "config/settings.h"
#include "export/duk_folder.h"
#include "update/archive_extract.h"
#include "update/duk_versions.h"
#include "update/signature.h"
#include "update/update_service.h"
#include "update/update_workers.h"
#include "update/version_update_thread.h"

namespace tarvo {

namespace {

constexpr const char* kDukSection = "DUK";
constexpr mode_t kDukIniMode = 0644;
// How often a wait for the folder's lock looks whether the program is ending.
constexpr std::chrono::milliseconds kLockPoll{100};

class DukRun {
 public:
  explicit DukRun(const DukUpdate& update) : update_(update) {}

  bool Go() {
    std::string error;
    if (!EnsureDukFolders(update_.home, error)) return Fail(error);
    std::vector<DukEntry> entries;
    if (!OnlineVersions(entries)) return false;
    std::vector<DukEntry> wanted;
    if (!ToDownload(entries, wanted)) return false;
    // The public key is checked only after the comparison, so a run with nothing to download
    // reports up to date even without a key.
    if (wanted.empty()) return UpToDate();
    if (Trim(update_.public_key).empty()) {
      return Fail("Arhivele DUK nu pot fi verificate: cheia publica pentru actualizari (UPDATEPUBLICKEY din "
                  "settings.ini) nu este configurata, asa ca nu se descarca nimic");
    }
    // The archives go into temp, which the validation tool never reads: it may
    // run meanwhile, and the program's end cancels a download at once.
    for (const auto& entry : wanted) {
      // Every archive is downloaded and verified before any extraction, so a later failed download
      // leaves DUK untouched.
      if (!Download(entry)) return false;
    }
    // From here on the folder changes: the validation tool waits for the end.
    std::unique_lock lock(DukFolderMutex(), std::defer_lock);
    // A try_lock loop with 100 ms sleeps is used instead of a blocking lock, so a cancellation
    // ends the wait within one poll.
    while (!lock.try_lock()) {
      if (Cancelled()) return false;
      std::this_thread::sleep_for(kLockPoll);
    }
    for (const auto& entry : wanted) {
      Say("Extracting " + entry.ArchiveName(), kDukProgress);
      // Stops at the first failing archive; archives extracted before it stay in DUK, but duk.ini
      // is not rewritten, so the next run selects all of them again.
      if (!ExtractArchive(DukTempFolder(update_.home) / entry.ArchiveName(), DukFolder(update_.home), error)) {
        LogError("DUKUpdater: " + entry.ArchiveName() + ": " + error);
        // The detailed reason goes to the log; the journal gets only this fixed text.
        return Fail("ErrorExtracting Archive");
      }
    }
    // Writes every served entry, unchanged ones included, over the loaded duk.ini, so names the
    // server no longer lists keep their old lines.
    if (!RecordVersions(entries, error)) return Fail(error);
    return UpToDate();
  }

 private:
  // Without workers, which Run allows, the run is never cancelled.
  bool Cancelled() const { return update_.workers && update_.workers->Cancelled(); }
  void Say(const std::string& text, int kind) {
    // Once cancelled, lines are dropped, so a run stopped at the program's end reports nothing
    // more.
    if (update_.journal && !Cancelled()) update_.journal(text, kind);
  }
  bool Fail(const std::string& text) {
    Say(text, kDukFailed);
    return false;
  }
  bool UpToDate() {
    Say("DUK is up to date", kDukUpToDate);
    return true;
  }

  bool OnlineVersions(std::vector<DukEntry>& entries) {
    Say("Getting server verions", kDukProgress);
    auto request = Version_Update_Thread::Create(DukVersionsUrl(update_.base_url));
    // The cancel flag lets the program's end abort this request too.
    if (update_.workers) request->SetCancelFlag(update_.workers->CancelFlag());
    if (!request->Run()) return Fail("Download Versions Error: " + request->ErrorText());
    std::string error;
    if (!ParseDukVersions(request->AnswerText(), entries, error)) return Fail(error);
    return true;
  }

  bool ToDownload(const std::vector<DukEntry>& entries, std::vector<DukEntry>& wanted) {
    Say("Building List of Files to download", kDukProgress);
    CSimpleIniA ini;
    std::string error;
    if (!LoadDukIni(ini, error)) return Fail("DUK Loading Local Version:" + error);
    for (const auto& entry : entries) {
      // A missing key reads as "", so any served version selects it; with DUK_tool=6 on disk and 7
      // served, tool is wanted. The comparison is plain text, so "07" and "7" differ.
      if (ini.GetValue(kDukSection, entry.name.c_str(), "") != entry.version) wanted.push_back(entry);
    }
    return true;
  }

  bool Download(const DukEntry& entry) {
    std::filesystem::path target = DukTempFolder(update_.home) / entry.ArchiveName();
    std::filesystem::path signature = target.string() + kSignatureSuffix;
    std::error_code ec;
    // Old copies of the archive and signature are removed first, so a file left from an earlier
    // run is never the one verified.
    std::filesystem::remove(target, ec);
    std::filesystem::remove(signature, ec);
    Say("Downloading " + entry.ArchiveName(), kDukProgress);
    std::string url = DukArchiveUrl(update_.base_url, entry.ArchiveName());
    // The archive is fetched first, then its signature at the same URL plus kSignatureSuffix;
    // either failure ends the run.
    for (const auto& [from, into] : {std::pair{url, target}, std::pair{url + kSignatureSuffix, signature}}) {
      auto request = Version_Update_Thread::Create(from);
      request->SetTargetFile(into);
      if (update_.workers) request->SetCancelFlag(update_.workers->CancelFlag());
      if (!request->Run()) return Fail(request->ErrorText());
    }
    std::string error;
    if (!VerifyDetachedSignature(target, signature, update_.public_key, error)) {
      // Only the archive is removed on a bad signature; the signature file stays in temp.
      std::filesystem::remove(target, ec);
      return Fail(error);
    }
    return true;
  }

  // A missing duk.ini is an empty one: nothing installed yet.
  bool LoadDukIni(CSimpleIniA& ini, std::string& error) {
    std::filesystem::path file = DukVersionsFile(update_.home);
    std::error_code ec;
    // An error while checking for the file also takes this branch, so it counts as a missing
    // duk.ini.
    if (!std::filesystem::exists(file, ec)) return true;
    std::string bytes;
    if (!ReadFileBytes(file, bytes, error)) return false;
    // The bytes go through TextBytesToUtf8 before parsing; a negative LoadData result is a parse
    // failure.
    if (ini.LoadData(TextBytesToUtf8(bytes)) < 0) {
      error = file.string() + " nu poate fi citit";
      return false;
    }
    return true;
  }

  bool RecordVersions(const std::vector<DukEntry>& entries, std::string& error) {
    CSimpleIniA ini;
    if (!LoadDukIni(ini, error)) return false;
    std::filesystem::path file = DukVersionsFile(update_.home);
    for (const auto& entry : entries) ini.SetValue(kDukSection, entry.name.c_str(), entry.version.c_str());
    std::string text;
    ini.Save(text);
    // The whole ini is saved to text and written through WriteFileAtomically with kDukIniMode.
    return WriteFileAtomically(file, text, kDukIniMode, error);
  }

  // A reference: the DukUpdate must outlive the DukRun, which holds in Run and in the thread that
  // Start launches.
  const DukUpdate& update_;
};

}  // namespace

bool DUKOperations::Run(const DukUpdate& update) { return DukRun(update).Go(); }

void DUKOperations::Start(DukUpdate update, MainLoop& loop) {
  // The caller's journal is copied out before update.journal is replaced by the posting wrapper.
  auto journal = update.journal;
  // Posted while the thread counts in the workers, so before the loop can go.
  update.journal = [&loop, journal](const std::string& text, int kind) {
    loop.PostToMain([journal, text, kind] { journal(text, kind); });
  };
  update.workers->Enter();
  // The thread owns its moved copy of update, so DukRun's reference stays valid until Run returns;
  // nothing joins the detached thread, and Leave is the only mark of its end.
  std::thread([update = std::move(update)] {
    Run(update);
    update.workers->Leave();
  }).detach();
}

}  // namespace tarvo
