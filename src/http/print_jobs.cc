/*
 * Keeps the service's print jobs as files in the scan folder. QueueFPrintLines writes the receipt
 * lines to an exclusive temporary file, syncs it and renames it to the job's .bon name, so the
 * driver only sees complete jobs. A job's later state comes from which ScanFolderLayout folder
 * holds a file of that name. An answer file's name=value pairs are turned into JSON. LookUpJob,
 * LatestJobs and FindLastReceipt build the answers for one job, the newest jobs and the last
 * finished receipt, and PublishWrittenJob completes a job left as a temporary file.
 */
#include "http/print_jobs.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <random>

#include "common/atomic_file.h"
#include "common/file_group.h"
#include "common/text.h"
#include "config/settings.h"
#include "http/json_envelope.h"
#include "receipt/receipt_file.h"
#include "receipt/receipt_record.h"
#include "receipt/scan_folder.h"

namespace tarvo {

namespace fs = std::filesystem;

namespace {

// A number from 0 to 99999. Each thread's generator is seeded once from the
// system's entropy: reseeding from the clock per draw gives equal numbers to
// requests of the same instant.
int DrawJobNumber() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 99999)(generator);
}

// File names found in the job folders, each once whatever its case, sorted
// as text without regard to case.
using JobNames = std::map<std::string, std::string, bool (*)(const std::string&, const std::string&)>;

bool Exists(const fs::path& path) {
  std::error_code ec;
  // Any error, a missing folder included, counts as absent.
  return fs::is_regular_file(path, ec);
}

std::string WithoutExtension(const std::string& name) { return fs::path(name).stem().string(); }

// The job's file name: the cleaned id plus ".bon" unless it already ends so.
std::string JobFileName(const std::string& cleaned_id) {
  // Any case counts, so "a.BON" stays as it is and "a" becomes "a.bon".
  std::string extension = fs::path(cleaned_id).extension().string();
  return strcasecmp(extension.c_str(), ".bon") == 0 ? cleaned_id : cleaned_id + ".bon";
}

void CollectJobNames(const fs::path& folder, JobNames& names) {
  std::error_code ec;
  // A missing or unreadable folder adds nothing, and an error part way through ends the listing
  // quietly.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Only http_*.bon names are kept, so temporary .tmp files and other files are left out.
    if (IsHttpJobName(name)) names.emplace(name, name);
  }
}

bool TakenName(const fs::path& scan, const std::string& name) {
  const ScanFolderLayout folders{scan};  // BonWORK holds a job while it prints
  // A name present in any of the five folders is taken, so a new job never reuses the name of one
  // queued, printing or finished.
  for (const fs::path& folder : {scan, folders.Ok(), folders.Err(), folders.Answer(), folders.Work()}) {
    if (Exists(folder / name)) return true;
  }
  return false;
}

std::string FailureText(const fs::path& err_file) {
  std::string text = Trim(ReadFailedJobText(err_file));
  // An empty or missing error file still yields a message.
  return text.empty() ? "Print job failed" : text;
}

std::string FailedJobError(const std::string& failure) {
  return "{\"code\":\"PRINT_FAILED\",\"message\":\"" + JsonEscape(failure) + "\"}";
}

}  // namespace

bool LessIgnoringCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; }

bool IsHttpJobName(const std::string& name) {
  // At least 10 characters are needed. "http_.bon" (9) is refused and "http_x.BON" passes.
  return name.size() > 9 && strncasecmp(name.c_str(), "http_", 5) == 0 &&
         strcasecmp(name.c_str() + name.size() - 4, ".bon") == 0;
}

bool IsIssuedJobId(const std::string& job_id) {
  std::string id = job_id;
  // A trailing .bon in any case is dropped first, so an id matches with or without its file
  // extension.
  if (id.size() > 4 && strcasecmp(id.c_str() + id.size() - 4, ".bon") == 0) id.resize(id.size() - 4);
  // "http_" yyyymmdd "_" hhnnss "_" zzz "_" then 0 to 99999 without leading zeros.
  constexpr std::string_view kShape = "http_dddddddd_dddddd_ddd_";
  // The length must be the 25-character shape plus 1 to 5 digits.
  if (id.size() <= kShape.size() || id.size() > kShape.size() + 5) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(id[i])) != 0;
    if (kShape[i] == 'd' ? !digit : id[i] != kShape[i]) return false;
  }
  const std::string number = id.substr(kShape.size());
  // A leading zero is refused, matching std::to_string in NewJobId. "_0" passes and "_07" does
  // not.
  if (number.size() > 1 && number[0] == '0') return false;
  return std::all_of(number.begin(), number.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

std::string NewJobId() {
  timeval now{};
  ::gettimeofday(&now, nullptr);
  std::tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char stamp[32];
  // Gives 15 characters, date then time, so ids from different seconds sort by time as text.
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);
  char millis[8];
  // tv_usec/1000 is 0..999, so this is always three digits. For example, 7 ms gives "_007".
  std::snprintf(millis, sizeof millis, "_%03d", static_cast<int>(now.tv_usec / 1000));
  // The random tail makes two requests in the same millisecond unlikely to share an id, and
  // QueueFPrintLines still guards against it.
  return std::string("http_") + stamp + millis + "_" + std::to_string(DrawJobNumber());
}

std::string SafeJobName(const std::string& job_id) {
  std::string name = Trim(job_id);
  for (char& c : name) {
    // Each separator and wildcard character becomes '_', so the name holds no path separator.
    if (std::strchr("\\/:*?\"<>|", c) != nullptr) c = '_';
  }
  return name;
}

bool ReadScanFolder(fs::path& folder, std::string& error) {
  Setting* setting = Settings::Find("ScanFolder");
  if (setting == nullptr) {
    error = "Could not read ScanFolder setting: settings are not loaded";
    return false;
  }
  std::string value = Trim(setting->GetValue());
  while (value.size() > 1 && (value.back() == '/' || value.back() == '\\')) value.pop_back();
  if (value.empty()) {
    error = "ScanFolder setting is empty";
    return false;
  }
  folder = value;
  return true;
}

bool QueueFPrintLines(const std::vector<std::string>* lines, std::string& job_id, fs::path& queued,
                      std::string& error, const BeforePublish& before_publish) {
  if (lines == nullptr) {
    error = "FPrintLines is NULL";
    return false;
  }
  if (lines->empty()) {
    error = "No FPrint commands to queue";
    return false;
  }
  fs::path scan;
  if (!ReadScanFolder(scan, error)) return false;
  std::error_code ec;
  if (!fs::is_directory(scan, ec)) {
    error = "ScanFolder does not exist: " + scan.string();
    return false;
  }
  // The temporary file is created exclusively, so two requests can never
  // end up with the same id, whatever their timing.
  fs::path temporary;
  int fd = -1;
  // Up to 50 tries. The first uses the caller's id and each later one a fresh NewJobId. A name
  // taken in any folder, or an existing .tmp (EEXIST), moves on to the next try.
  for (int attempt = 0; attempt < 50 && fd < 0; ++attempt) {
    if (attempt > 0) job_id = NewJobId();
    std::string name = SafeJobName(job_id);
    if (name.empty() || TakenName(scan, name + ".bon")) continue;
    temporary = scan / (name + ".tmp");
    // O_EXCL makes creation fail if the .tmp already exists, so two threads can never own one
    // name.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kScanFileMode);
    if (fd < 0 && errno != EEXIST) {
      error = "Could not create temporary queue file: " + temporary.string() + " (" + std::strerror(errno) + ")";
      return false;
    }
  }
  // Every one of the 50 tries found its name taken.
  if (fd < 0) {
    error = "Could not create temporary queue file: " + temporary.string();
    return false;
  }
  // The caller gets back the cleaned id actually used.
  job_id = SafeJobName(job_id);
  GiveGroup(fd, GroupOf(scan));
  std::string text;
  for (const auto& line : *lines) text += line + "\r\n";
  // fsync comes before publishing, so a job renamed into view has its full contents on disk.
  bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
  // errno is saved before close, which could overwrite it.
  int write_errno = errno;
  ::close(fd);
  if (!written) {
    fs::remove(temporary, ec);
    error = std::string("QueueFPrintLines failed: ") + std::strerror(write_errno);
    return false;
  }
  // Runs after the content is on disk and before the rename. A refusal removes the temporary file,
  // so nothing is queued.
  if (before_publish && !before_publish(job_id, error)) {
    fs::remove(temporary, ec);
    return false;
  }
  queued = scan / (job_id + ".bon");
  // rename within one folder makes the whole file appear at once under its .bon name.
  if (::rename(temporary.c_str(), queued.c_str()) != 0) {
    error = "Could not move temporary queue file to final file. WinError=" + std::to_string(errno) +
            " tmp=" + temporary.string() + " final=" + queued.string();
    fs::remove(temporary, ec);
    return false;
  }
  // Syncs the folder so the rename itself is on disk.
  SyncFolder(scan);
  return true;
}

bool PublishWrittenJob(const fs::path& scan, const std::string& job_id) {
  std::string name = SafeJobName(job_id);
  if (name.empty()) return false;
  fs::path temporary = scan / (name + ".tmp");
  // Only a .tmp still present, whose .bon name is free in every folder, is published, so a replay
  // never makes a second copy.
  if (!Exists(temporary) || TakenName(scan, name + ".bon")) return false;
  if (::rename(temporary.c_str(), (scan / (name + ".bon")).c_str()) != 0) return false;
  SyncFolder(scan);
  return true;
}

std::optional<AnswerPairs> ParseAnswerFile(const fs::path& path) {
  if (!Exists(path)) return std::nullopt;
  std::vector<std::string> lines;
  std::string error;
  if (!LoadReceiptLines(path.string(), lines, error)) return std::nullopt;
  AnswerPairs pairs;
  for (const auto& raw : lines) {
    std::string line = Trim(raw);
    // Blank lines, lines starting with '[' and lines with no '=' are skipped. The value is
    // everything after the first '=', so "a=b=c" gives value "b=c".
    if (line.empty() || line[0] == '[') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string name = Trim(line.substr(0, equals));
    std::string value = Trim(line.substr(equals + 1));
    if (name.empty()) continue;
    // Names match ignoring case and keep their first spelling and position.
    auto same = std::find_if(pairs.begin(), pairs.end(),
                             [&](const auto& pair) { return strcasecmp(pair.first.c_str(), name.c_str()) == 0; });
    // A later empty value removes the pair and a later nonempty one replaces it. For example,
    // Total=5 then total=7 gives Total=7, and a following Total= drops it.
    if (value.empty()) {
      if (same != pairs.end()) pairs.erase(same);
    } else if (same != pairs.end()) {
      same->second = value;
    } else {
      pairs.emplace_back(name, value);
    }
  }
  return pairs;
}

std::string AnswerToJson(const AnswerPairs& pairs) {
  std::string command_name;
  for (const auto& [name, value] : pairs) {
    if (strcasecmp(name.c_str(), "CommandName") == 0) command_name = Trim(value);
  }
  const std::string lower = ToLowerAscii(command_name);
  std::string type = "unknown";
  // The type comes from CommandName. "reports" in any case gives report, a name containing
  // "receipt" gives receipt, any other nonempty name gives command, and no name gives unknown.
  if (lower == "reports") {
    type = "report";
  } else if (lower.find("receipt") != std::string::npos) {
    type = "receipt";
  } else if (!lower.empty()) {
    type = "command";
  }
  std::string json = "{\"type\":\"" + type + "\"";
  for (const auto& [name, value] : pairs) {
    // A pair named type is left out, so the computed type stays the only one in the object.
    if (strcasecmp(name.c_str(), "type") == 0) continue;
    json += ",\"" + JsonEscape(name) + "\":\"" + JsonEscape(value) + "\"";
  }
  return json + "}";
}

std::string ReadFailedJobText(const fs::path& path) {
  // A missing file gives an empty text, which FailureText turns into its default message.
  if (!Exists(path)) return "";
  std::vector<std::string> lines;
  std::string error;
  if (!LoadReceiptLines(path.string(), lines, error)) {
    return "Could not read failed job file: " + (error.empty() ? std::string("unknown error") : error);
  }
  // The driver's record of the receipt's steps says nothing to the client.
  lines = WithoutRecordLines(lines);
  std::vector<std::string> picked;
  for (const auto& line : lines) {
    std::string trimmed = Trim(line);
    // Lines starting with '#' are the ones passed to the client.
    if (!trimmed.empty() && trimmed[0] == '#') picked.push_back(trimmed);
  }
  if (picked.empty()) {
    // With no '#' line, the last five lines are used with blank ones dropped, so fewer than five
    // may remain.
    size_t from = lines.size() > 5 ? lines.size() - 5 : 0;
    for (size_t i = from; i < lines.size(); ++i) {
      std::string trimmed = Trim(lines[i]);
      if (!trimmed.empty()) picked.push_back(trimmed);
    }
  }
  std::string text;
  // Joined with newlines, with no trailing one.
  for (const auto& line : picked) text += (text.empty() ? "" : "\n") + line;
  return text;
}

JobLookup LookUpJob(const fs::path& scan, const std::string& job_id) {
  const ScanFolderLayout folders{scan};
  JobLookup job;
  job.job_id = SafeJobName(job_id);
  // Only the service's own jobs: any other name in the folders is a file
  // someone else dropped there, and its content is none of a client's business.
  if (!IsIssuedJobId(job.job_id)) {
    job.status = "not_found";
    job.result = "{}";
    return job;
  }
  std::string name = JobFileName(job.job_id);
  // The answer file is read whatever the state, so a printed or failed job still carries the
  // device's answer.
  std::optional<AnswerPairs> answer = ParseAnswerFile(folders.Answer() / name);
  job.result = answer ? AnswerToJson(*answer) : "{}";
  // Precedence runs ERR, then OK, then an answer file or WORK (processing), then the scan folder
  // itself (queued).
  if (Exists(folders.Err() / name)) {
    job.status = "failed";
    job.failure = FailureText(folders.Err() / name);
  } else if (Exists(folders.Ok() / name)) {
    job.status = "printed";
  } else if (answer || Exists(folders.Work() / name)) {
    job.status = "processing";
  } else if (Exists(scan / name)) {
    job.status = "queued";
  } else {
    job.status = "not_found";
    job.result = "{}";
  }
  return job;
}

std::string LatestJobEntry(const fs::path& scan, const std::string& name) {
  const ScanFolderLayout folders{scan};
  std::string status = "unknown";
  std::string result = "{}";
  std::string error;
  // The order differs from LookUpJob. The scan folder and WORK come before the answer file, which
  // alone gives answer_available, and a name found nowhere stays unknown.
  if (Exists(folders.Err() / name)) {
    status = "failed";
    error = FailedJobError(FailureText(folders.Err() / name));
  } else if (Exists(folders.Ok() / name)) {
    status = "printed";
  } else if (Exists(scan / name)) {
    status = "queued";
  } else if (Exists(folders.Work() / name)) {
    status = "processing";
  } else if (Exists(folders.Answer() / name)) {
    status = "answer_available";
  }
  // Only printed or answer_available entries carry the parsed answer. The others keep "{}".
  if (status == "printed" || status == "answer_available") {
    if (auto answer = ParseAnswerFile(folders.Answer() / name)) result = AnswerToJson(*answer);
  }
  std::string job = "{\"job_id\":\"" + JsonEscape(WithoutExtension(name)) + "\",\"status\":\"" + status +
                    "\",\"result\":" + result;
  if (!error.empty()) job += ",\"error\":" + error;
  return job + "}";
}

std::vector<std::string> LatestJobs(const fs::path& scan, int limit) {
  const ScanFolderLayout folders{scan};
  // Names come from all five folders, each once whatever its case. Unlike LookUpJob, this takes
  // any http_*.bon name, not only issued ids.
  JobNames names(LessIgnoringCase);
  for (const fs::path& folder : {scan, folders.Ok(), folders.Err(), folders.Answer(), folders.Work()}) {
    CollectJobNames(folder, names);
  }
  std::vector<std::string> jobs;
  // Walked from the end of the text order, so the latest timestamps come first, until limit
  // entries are built.
  for (auto it = names.rbegin(); it != names.rend() && static_cast<int>(jobs.size()) < limit; ++it) {
    jobs.push_back(LatestJobEntry(scan, it->second));
  }
  return jobs;
}

std::optional<LastReceipt> FindLastReceipt(const fs::path& scan) {
  const ScanFolderLayout folders{scan};
  JobNames printed(LessIgnoringCase);
  JobNames failed(LessIgnoringCase);
  CollectJobNames(folders.Ok(), printed);
  CollectJobNames(folders.Err(), failed);
  // Entries "name=state" sorted as text; a name in both folders counts as failed.
  std::vector<std::string> entries;
  for (const auto& [key, name] : printed) {
    // A name in both OK and ERR counts only as failed.
    if (failed.count(name) == 0) entries.push_back(name + "=printed");
  }
  for (const auto& [key, name] : failed) entries.push_back(name + "=failed");
  if (entries.empty()) return std::nullopt;
  // Sorted as text ignoring case. With the timestamp leading each id, the last entry is the newest
  // finished job.
  std::sort(entries.begin(), entries.end(), LessIgnoringCase);
  const std::string& last = entries.back();
  // rfind splits at the last '=', the one added before the state.
  size_t equals = last.rfind('=');
  return DescribeLastReceipt(scan, last.substr(0, equals), last.substr(equals + 1) == "failed");
}

LastReceipt DescribeLastReceipt(const fs::path& scan, const std::string& name, bool failed) {
  const ScanFolderLayout folders{scan};
  LastReceipt receipt;
  receipt.job_id = WithoutExtension(name);
  receipt.failed = failed;
  // A failed receipt carries only its failure text. A printed one without an answer file keeps
  // result and has_answer at their defaults.
  if (receipt.failed) {
    receipt.failure = FailureText(folders.Err() / name);
  } else if (auto answer = ParseAnswerFile(folders.Answer() / name)) {
    receipt.result = AnswerToJson(*answer);
    receipt.has_answer = true;
  }
  return receipt;
}

}  // namespace tarvo
