// Print jobs of the HTTP service as files in the scan folder: queuing a job
// under a fresh id, and reading a job's state back from the folder that holds
// it (queued in the scan folder, BonOK printed, BonERR failed, BonANSWER the
// answer). A job's own state is read from the folders at request time, so
// jobs survive restarts; the latest jobs and the last receipt come from the
// JobIndex, which follows the same folders.
//
// Thread contract: every function may run on several HTTP connection threads
// at once. Uniqueness of job ids across threads (and processes sharing the
// folder) comes from creating the temporary file exclusively.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo {

// "http_" + yyyymmdd_hhnnss_zzz (local time) + "_" + a number from 0 to 99999.
std::string NewJobId();
// True for an id of exactly that shape, with or without ".bon" (in any
// case): the only ids the status of one job answers for.
bool IsIssuedJobId(const std::string& job_id);
// Blanks trimmed; \ / : * ? " < > | become "_", so an id never leaves the folder.
std::string SafeJobName(const std::string& job_id);

// The scan folder from the settings: trimmed, without a trailing slash.
bool ReadScanFolder(std::filesystem::path& folder, std::string& error);

// Runs once the job's final id is known and its lines are on disk, before
// the file is published for the scan loop; false (with the reason) drops it.
using BeforePublish = std::function<bool(const std::string& job_id, std::string& error)>;

// Writes the lines (CR LF) to <id>.tmp and renames it to <id>.bon. The id is
// replaced by a new one when the name is taken; `job_id` then holds it.
bool QueueFPrintLines(const std::vector<std::string>* lines, std::string& job_id, std::filesystem::path& queued,
                      std::string& error, const BeforePublish& before_publish = {});
// A job whose lines were written but not published (the program stopped in
// between) is published now; false when there is no such file.
bool PublishWrittenJob(const std::filesystem::path& scan, const std::string& job_id);

// name=value pairs of an answer file; names match without regard to case.
using AnswerPairs = std::vector<std::pair<std::string, std::string>>;
std::optional<AnswerPairs> ParseAnswerFile(const std::filesystem::path& path);
// The answer object: "type" first, then one string member per pair.
std::string AnswerToJson(const AnswerPairs& pairs);
// The "#" lines of a failed job, or its last five non-empty lines.
std::string ReadFailedJobText(const std::filesystem::path& path);

struct JobLookup {
  std::string job_id;  // cleaned
  std::string status;  // "failed", "printed", "processing", "queued" or "not_found"
  std::string result;  // the answer object, or "{}"
  std::string failure;
};
// An id the service never issues is not found, whatever the folders hold.
JobLookup LookUpJob(const std::filesystem::path& scan, const std::string& job_id);

// A file name the print service gave a job: "http_...bon", in any case.
bool IsHttpJobName(const std::string& name);
// The order of job names: as text, without regard to case.
bool LessIgnoringCase(const std::string& a, const std::string& b);

// The latest jobs, newest first, as JSON job objects, read from the folders
// (JobIndex answers the same from its index).
std::vector<std::string> LatestJobs(const std::filesystem::path& scan, int limit);
// One entry of that list for the job file name found in the folders.
std::string LatestJobEntry(const std::filesystem::path& scan, const std::string& name);

struct LastReceipt {
  std::string job_id;
  bool failed = false;
  std::string result = "{}";
  bool has_answer = false;
  std::string failure;
};
// The completed job (BonOK or BonERR) with the greatest name, read from the
// folders (JobIndex answers the same from its index).
std::optional<LastReceipt> FindLastReceipt(const std::filesystem::path& scan);
// The answer for that job, named as in its folder.
LastReceipt DescribeLastReceipt(const std::filesystem::path& scan, const std::string& name, bool failed);

}  // namespace tarvo
