// The web origins whose pages may use the print API. A request without an
// Origin header (a point-of-sale program, curl) is not a web page and is
// not judged here. A page of an origin the operator has not approved is
// refused, and its origin is put to the operator once ("asking") until it
// is allowed or refused; a refusal holds until the program restarts. "*"
// in the approved list lets every origin in, as the service once did.
//
// Thread contract: any thread. HTTP connection threads judge and note
// origins while the console's panel (main thread) reads and changes the
// lists; one mutex guards them. The question callback runs on the thread
// that noted the origin, outside the lock.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarvo {

constexpr const char* kAnyOrigin = "*";

// An origin as browsers send it: "http" or "https", "://", a host name, an
// IPv4 address or a bracketed IPv6 address, and a port unless it is the
// scheme's own; lower case. Also accepts what an operator may type around
// it (blanks, one trailing "/", the default port). "*" stays "*". Nothing
// for anything else (paths, other schemes, "null").
std::optional<std::string> NormaliseOrigin(const std::string& text);

class PrintOrigins {
 public:
  // The approved list as the setting holds it: origins separated by blanks.
  // Entries that are not origins are dropped.
  void Load(const std::string& setting_text);
  std::string SettingText() const;

  bool Approved(const std::string& origin) const { return CorsOrigin(origin).has_value(); }
  // What Access-Control-Allow-Origin names for a page of this origin: "*"
  // while every origin may print, else the origin as the page sent it;
  // nothing when it may not.
  std::optional<std::string> CorsOrigin(const std::string& origin) const;
  // A page of this origin was refused: ask the operator, unless the origin
  // is being asked already or was refused in this run.
  void NoteRefused(const std::string& origin);
  // Runs once for each origin newly put to the operator.
  void SetQuestionCallback(std::function<void(const std::string& origin)> callback);

  // The operator's answers and edits; false with a reason for a text that
  // is not an origin.
  bool Allow(const std::string& origin, std::string& error);
  void Refuse(const std::string& origin);
  void Remove(const std::string& origin);

  std::vector<std::string> ApprovedList() const;
  std::vector<std::string> Asking() const;
  bool OpenToAll() const;

 private:
  static constexpr size_t kMaxAsking = 10;
  static constexpr size_t kMaxRefused = 200;

  mutable std::mutex mutex_;
  std::vector<std::string> approved_;
  std::vector<std::string> asking_;
  std::vector<std::string> refused_;
  std::function<void(const std::string&)> on_question_;
};

}  // namespace tarvo
