// The Pause and Break key events of the window between the moment they are
// read off the display connection and the moment freeglut has dispatched
// them. freeglut reports every other key itself, when it dispatches it; these
// two it never reports, so they are handed to the key handler once dispatched,
// and so take effect in the order the keys were pressed.
#pragma once

#include <array>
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

// What the keyboard map makes of each keycode, as far as these two keys go.
enum class PauseKind : uint8_t { kNone, kPause, kBreak };
using PauseKinds = std::array<PauseKind, 256>;  // by keycode

// A key event of the window as read off the connection.
struct KeyEventRead {
  uint64_t serial;
  bool press;
  uint8_t keycode;
  bool ctrl;  // Ctrl held: the Pause key is then Break
};

// The window's key events sorted into the log of Pause and Break keys by the
// keyboard map. The map may change while keys come in: from a change on, each
// key event is kept as read until the map has been read again, and is then
// sorted by the new map, in the order read. Each event is sorted once.
class PauseKeyNotes {
 public:
  // One key event, in the order read. True when it waits for a look: a Pause
  // or Break key in the log, or an event kept for the map being read again.
  bool Note(const KeyEventRead& event) {
    if (Stale()) {
      unsorted_.push_back(event);
      return true;
    }
    return Sort(event);
  }

  // A change of the keyboard map was read, after every event noted so far.
  void NoteMapChange() { ++mapChanges_; }

  // The map must be read again before the next key event can be sorted.
  bool Stale() const { return readingMap_ || mapChangesFollowed_ != mapChanges_; }

  // Around each read of the map. Reading it may read events off the
  // connection, map changes included: events are kept until the read is done,
  // and a change read meanwhile (which the map read may or may not show)
  // leaves the map stale, to be read again.
  uint64_t StartMapRead() {
    readingMap_ = true;
    return mapChanges_;
  }
  void FinishMapRead(const PauseKinds& kinds, uint64_t changesBeforeRead) {
    kinds_ = kinds;
    readingMap_ = false;
    mapChangesFollowed_ = changesBeforeRead;
    for (const KeyEventRead& event : unsorted_) Sort(event);
    unsorted_.clear();
  }

  const PauseKinds& kinds() const { return kinds_; }
  PauseKeyLog& log() { return log_; }

 private:
  bool Sort(const KeyEventRead& event) {
    PauseKind kind = kinds_[event.keycode];
    if (kind == PauseKind::kNone) return false;
    Key key = (kind == PauseKind::kBreak || event.ctrl) ? Key::kBreak : Key::kPause;
    log_.Note({event.serial, event.press, key});
    return true;
  }

  PauseKinds kinds_{};
  uint64_t mapChanges_ = 0;
  uint64_t mapChangesFollowed_ = 0;
  bool readingMap_ = false;
  std::deque<KeyEventRead> unsorted_;
  PauseKeyLog log_;
};
