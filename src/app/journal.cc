/*
 * Every event goes through Add, which stamps it with the next sequence number and the local time,
 * echoes it to standard output when echo is on, and appends it to a bounded deque. Since filters
 * that deque by sequence number, so a reader that passes the last number it saw gets only newer
 * events. Once more than kMaxEvents have arrived, the oldest are dropped, so a reader that falls
 * that far behind loses them without being told.
 */
#include "app/journal.h"

#include <ctime>
#include <iostream>

namespace tarvo {

namespace {

// Add drops from the front as soon as this is exceeded, so the deque never holds more than 5000
// events.
constexpr size_t kMaxEvents = 5000;

std::string NowText() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof(buffer), "%H:%M:%S", &tm);
  return buffer;
}

// Level 3 marks a notification as an error and level 5 marks a journal line as one; the default
// branch covers kJournal.
const char* KindLabel(const AppEvent& event) {
  switch (event.kind) {
    case EventKind::kNotification: return event.level == 3 ? "NOTIFICARE EROARE" : "NOTIFICARE";
    case EventKind::kMessageBox: return "MESAJ";
    default: return event.level == 5 ? "EROARE" : "JURNAL";
  }
}

}  // namespace

void Journal::Add(AppEvent event) {
  // Numbering starts at 1, so LastSequence is 0 on an empty journal and Since(0) returns
  // everything still held.
  event.sequence = next_sequence_++;
  event.time = NowText();
  if (echo_) {
    std::cout << "[" << event.time << "] " << KindLabel(event) << " (" << event.title << ") " << event.text
              << std::endl;
  }
  events_.push_back(std::move(event));
  if (events_.size() > kMaxEvents) events_.pop_front();
}

void Journal::AddJournalLine(const std::string& title, const std::string& text, int kind, bool replace_last) {
  Add(AppEvent{0, EventKind::kJournal, "", title, text, kind, replace_last});
}

void Journal::AddNotification(const std::string& text, const std::string& title, int kind) {
  Add(AppEvent{0, EventKind::kNotification, "", title, text, kind, false});
}

void Journal::AddMessageBox(const std::string& text, const std::string& title, int kind) {
  Add(AppEvent{0, EventKind::kMessageBox, "", title, text, kind, false});
}

std::vector<AppEvent> Journal::Since(uint64_t sequence) const {
  std::vector<AppEvent> out;
  for (const auto& event : events_) {
    if (event.sequence > sequence) out.push_back(event);
  }
  return out;
}

}  // namespace tarvo
