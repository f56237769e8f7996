// The application's event record: journal lines, notifications (the tray
// balloons of a desktop program) and message boxes, in the order they
// happened, each with a sequence number so a console page can ask for
// everything after the last one it has shown. Every event is also written to
// standard output, which is where a service's log ends up.
//
// Thread contract: owned by the main loop; only the main thread calls it.
// Other threads reach it through MainLoop::RunOnMain.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tarvo {

enum class EventKind { kJournal, kNotification, kMessageBox };

struct AppEvent {
  uint64_t sequence = 0;
  EventKind kind = EventKind::kJournal;
  std::string time;   // "HH:MM:SS"
  std::string title;  // journal: the port; notification: its title
  std::string text;
  int level = 0;      // journal colour kind (1 navy, 4 green, 5 red); notification and message 1 info, 3 error
  bool replaces_last = false;
};

class Journal {
 public:
  explicit Journal(bool echo_to_stdout = true) : echo_(echo_to_stdout) {}

  void AddJournalLine(const std::string& title, const std::string& text, int kind, bool replace_last = false);
  void AddNotification(const std::string& text, const std::string& title, int kind);
  // A message box; `title` empty for the program's own, `kind` 1 information,
  // 3 error, 0 a plain box.
  void AddMessageBox(const std::string& text, const std::string& title = "", int kind = 0);

  // Events with a sequence number above the given one, oldest first.
  std::vector<AppEvent> Since(uint64_t sequence) const;
  uint64_t LastSequence() const { return next_sequence_ - 1; }

 private:
  void Add(AppEvent event);

  bool echo_;
  uint64_t next_sequence_ = 1;
  std::deque<AppEvent> events_;  // the newest kMaxEvents
};

}  // namespace tarvo
