/*
 * Appends the program's diagnostics: error.log entries always, activity.log lines only while a
 * regular file named debug sits in the program home, and trace lines on standard error that carry
 * the milliseconds since the previous trace. Each file write opens, appends and closes under a
 * mutex kept for that destination. The device-lock helpers try or release the lock first and
 * report only while debug.txt exists in the current folder, keeping the last successful owner so a
 * refused attempt can name it.
 */
#include "config/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>

#include "common/home.h"

namespace tarvo {

namespace {

// One mutex per destination, so an error entry never waits behind an activity or trace write.
std::mutex error_log_mutex;
std::mutex activity_log_mutex;
std::mutex trace_mutex;
// Set at static initialisation, so the first trace's gap counts from program start.
std::chrono::steady_clock::time_point last_trace = std::chrono::steady_clock::now();
std::mutex owner_mutex;
// Set by traced successful attempts and read by traced failures, both under owner_mutex.
std::string last_lock_owner;

// One O_APPEND write of the whole entry: whole even against other processes.
void AppendToFile(const std::filesystem::path& path, std::string_view entry) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char* data = entry.data();
  size_t left = entry.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    // On a write error the rest of the entry is dropped, not retried.
    if (written <= 0) break;
    data += written;
    left -= static_cast<size_t>(written);
  }
  ::close(fd);
}

bool IsRegularFile(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::tm LocalTime(time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  return tm;
}

std::string Format(const char* format, const std::tm& tm) {
  char buffer[64];
  size_t n = std::strftime(buffer, sizeof(buffer), format, &tm);
  return std::string(buffer, n);
}

}  // namespace

std::string FormatErrorLogTimestamp(time_t when) {
  std::tm tm = LocalTime(when);
  std::string text = Format("%d.%m.%Y", tm);
  // Only exactly 00:00:00 drops the time; one second later the header reads 00:00:01.
  if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0) {
    text += ' ';
    text += Format("%H:%M:%S", tm);
  }
  return text;
}

void LogError(std::string_view text) {
  std::string entry = "====" + FormatErrorLogTimestamp(std::time(nullptr)) + " ====== \n";
  entry += "Error:";
  entry += text;
  entry += " \n\n";
  std::lock_guard lock(error_log_mutex);
  AppendToFile(ProgramHome() / "error.log", entry);
}

void LogActivity(std::string_view text) {
  if (!IsRegularFile(ProgramHome() / "debug")) return;
  std::string entry = Format("%d.%m %H:%M", LocalTime(std::time(nullptr))) + ": ";
  entry += text;
  entry += "\n";
  std::lock_guard lock(activity_log_mutex);
  AppendToFile(ProgramHome() / "activity.log", entry);
}

void DebugTrace(std::string_view text) {
  std::lock_guard lock(trace_mutex);
  auto now = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_trace).count();
  last_trace = now;
  std::string line(text);
  line += " :" + std::to_string(elapsed) + "ms ";
  line += text;
  line += "\n";
  std::cerr << line << std::flush;
}

namespace {
bool LockTracingOn() { return IsRegularFile("debug.txt"); }

void TraceLockLine(const std::string& line) {
  LogActivity(line);
  DebugTrace(line);
}
}  // namespace

bool TryEnterCritical(DeviceLockType& lock, std::string_view owner) {
  // Tried before the tracing check, so tracing never changes the outcome.
  bool taken = lock.try_lock();
  if (!LockTracingOn()) return taken;
  std::string line = "Try enter critical:" + std::string(owner);
  {
    std::lock_guard guard(owner_mutex);
    if (taken) {
      line += " OK";
      last_lock_owner = owner;
    } else {
      line += " FAILED because (" + last_lock_owner + ")";
    }
  }
  TraceLockLine(line);
  return taken;
}

void ExitCritical(DeviceLockType& lock, std::string_view owner) {
  // Traced before unlocking, so this line lands before the next owner's OK line.
  if (LockTracingOn()) TraceLockLine("Exit Critical:" + std::string(owner));
  lock.unlock();
}

}  // namespace tarvo
