/*
 * Keeps the web origins allowed to send print requests, along with the origins waiting for the
 * operator's answer and the ones recently refused. NormaliseOrigin brings every origin to one
 * spelling, so the lists can compare whole strings: lower case, trimmed, no trailing slash, and no
 * default port. Load fills the approved list from the blank-separated setting, and SettingText
 * writes it back joined by single spaces. NoteRefused puts an unknown origin into the asking list
 * and calls the question callback. Allow and Refuse then move it out. One mutex guards all three
 * lists and the callback.
 */
#include "http/print_origins.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"

namespace tarvo {

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

void Erase(std::vector<std::string>& list, const std::string& item) {
  list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

bool IsHostName(const std::string& host) {
  // 253 is the longest host name accepted. The bracket form needs at least four characters, as in
  // "[::]".
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '[') {
    // An IPv6 literal: hexadecimal digits, colons and dots between brackets.
    if (host.size() < 4 || host.back() != ']') return false;
    return std::all_of(host.begin() + 1, host.end() - 1,
                       [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
  }
  // A trailing dot passes, but a leading dot or hyphen does not.
  return std::all_of(host.begin(), host.end(), [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }) &&
         host.front() != '.' && host.front() != '-';
}

}  // namespace

std::optional<std::string> NormaliseOrigin(const std::string& text) {
  std::string origin = ToLowerAscii(Trim(text));
  // The any-origin marker is returned as it is, before the slash or the scheme is checked.
  if (origin == kAnyOrigin) return origin;
  if (!origin.empty() && origin.back() == '/') origin.pop_back();
  std::string scheme;
  for (const char* candidate : {"http", "https"}) {
    if (origin.rfind(std::string(candidate) + "://", 0) == 0) scheme = candidate;
  }
  if (scheme.empty()) return std::nullopt;
  std::string authority = origin.substr(scheme.size() + 3);
  std::string host = authority;
  std::string port;
  size_t colon = authority.rfind(':');
  // The last colon counts as a port separator only when no "]" follows it. So "[::1]" keeps its
  // colons, while "[::1]:8080" splits at the last one.
  if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    int number = 0;
    if (port.empty() || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        !ParseInt32(port, number) || number < 1 || number > 65535) {
      return std::nullopt;
    }
    // Rewriting the parsed number drops leading zeros: "08080" becomes "8080".
    port = std::to_string(number);
  }
  if (!IsHostName(host)) return std::nullopt;
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) port.clear();
  return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

void PrintOrigins::Load(const std::string& setting_text) {
  std::vector<std::string> approved;
  std::string word;
  // The appended space flushes the last word. Words that fail to normalise are skipped without
  // notice, and a duplicate is kept once. The list is built outside the lock and swapped in whole.
  for (char c : setting_text + " ") {
    if (c != ' ' && c != '\t') {
      word += c;
      continue;
    }
    if (word.empty()) continue;
    std::optional<std::string> origin = NormaliseOrigin(word);
    if (origin && !Contains(approved, *origin)) approved.push_back(*origin);
    word.clear();
  }
  std::lock_guard lock(mutex_);
  approved_ = std::move(approved);
}

std::string PrintOrigins::SettingText() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const auto& origin : approved_) text += (text.empty() ? "" : " ") + origin;
  return text;
}

std::optional<std::string> PrintOrigins::CorsOrigin(const std::string& origin) const {
  std::optional<std::string> normalised = NormaliseOrigin(origin);
  std::lock_guard lock(mutex_);
  // Once the marker is approved, every request is answered with the marker itself.
  if (Contains(approved_, kAnyOrigin)) return std::string(kAnyOrigin);
  // The caller's own spelling is returned, not the normalised one.
  if (normalised && *normalised != kAnyOrigin && Contains(approved_, *normalised)) return origin;
  return std::nullopt;
}

void PrintOrigins::NoteRefused(const std::string& origin) {
  std::optional<std::string> normalised = NormaliseOrigin(origin);
  // "null" (a local file, a sandboxed frame) names no site the operator could judge.
  if (!normalised || *normalised == kAnyOrigin) return;
  // The callback is copied under the lock and called after releasing it. This lets it call back
  // into this object without deadlocking on the non-recursive mutex.
  std::function<void(const std::string&)> callback;
  {
    std::lock_guard lock(mutex_);
    // An origin is asked about at most once while pending. Beyond kMaxAsking pending origins, new
    // ones are dropped without a question.
    if (Contains(approved_, *normalised) || Contains(asking_, *normalised) || Contains(refused_, *normalised)) return;
    if (asking_.size() >= kMaxAsking) return;
    asking_.push_back(*normalised);
    callback = on_question_;
  }
  if (callback) callback(*normalised);
}

void PrintOrigins::SetQuestionCallback(std::function<void(const std::string& origin)> callback) {
  std::lock_guard lock(mutex_);
  on_question_ = std::move(callback);
}

bool PrintOrigins::Allow(const std::string& origin, std::string& error) {
  std::optional<std::string> normalised = NormaliseOrigin(origin);
  if (!normalised) {
    error = "Origine invalida: " + Trim(origin) + " (exemplu: https://magazin.ro sau http://127.0.0.1:8080)";
    return false;
  }
  std::lock_guard lock(mutex_);
  Erase(asking_, *normalised);
  Erase(refused_, *normalised);
  if (!Contains(approved_, *normalised)) approved_.push_back(*normalised);
  return true;
}

void PrintOrigins::Refuse(const std::string& origin) {
  std::optional<std::string> normalised = NormaliseOrigin(origin);
  if (!normalised) return;
  std::lock_guard lock(mutex_);
  Erase(asking_, *normalised);
  if (!Contains(refused_, *normalised)) {
    // The refused list is bounded: at kMaxRefused entries the oldest one is dropped.
    if (refused_.size() >= kMaxRefused) refused_.erase(refused_.begin());
    refused_.push_back(*normalised);
  }
}

void PrintOrigins::Remove(const std::string& origin) {
  std::optional<std::string> normalised = NormaliseOrigin(origin);
  std::lock_guard lock(mutex_);
  Erase(approved_, normalised.value_or(Trim(origin)));
}

std::vector<std::string> PrintOrigins::ApprovedList() const {
  std::lock_guard lock(mutex_);
  return approved_;
}

std::vector<std::string> PrintOrigins::Asking() const {
  std::lock_guard lock(mutex_);
  return asking_;
}

bool PrintOrigins::OpenToAll() const {
  std::lock_guard lock(mutex_);
  return Contains(approved_, kAnyOrigin);
}

}  // namespace tarvo
