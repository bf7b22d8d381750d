// The Pause and Break key events of the window between the moment they are
// read off the display connection and the moment freeglut has dispatched
// them. freeglut reports every other key itself, when it dispatches it; these
// two it never reports, so they are handed to the key handler once dispatched,
// and so take effect in the order the keys were pressed.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "app/keys.h"

struct PauseKeyEvent {
  uint64_t serial;  // its place in the event queue: rises in the order events are queued
  bool press;
  Key key;          // kPause or kBreak
};

class PauseKeyLog {
 public:
  // Events must come in the order they were queued.
  void Note(const PauseKeyEvent& event) { events_.push_back(event); }

  // The oldest noted event queued before `firstQueued`, the serial of the
  // oldest event still in the queue: events leave the queue in order, so
  // that one has been dispatched. Taken out of the log.
  std::optional<PauseKeyEvent> TakeDispatched(uint64_t firstQueued) {
    if (events_.empty() || events_.front().serial >= firstQueued) return std::nullopt;
    PauseKeyEvent event = events_.front();
    events_.pop_front();
    return event;
  }

  bool empty() const { return events_.empty(); }

 private:
  std::deque<PauseKeyEvent> events_;
};
