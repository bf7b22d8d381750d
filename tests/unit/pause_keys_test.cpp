// Which noted Pause and Break events count as dispatched, given the serial of
// the oldest event still queued: in order, each once, none still queued. And
// how key events are sorted into them by the keyboard map, as it changes.
#include "app/pause_keys.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <utility>
#include <vector>

#include "tests/unit/test_support.h"

namespace {

struct LogCase {
  const char* name;
  std::vector<uint64_t> noted;  // serials, in the order queued
  // One look at the log per entry: the oldest queued serial then, and the
  // serials it must hand over.
  std::vector<std::pair<uint64_t, std::vector<uint64_t>>> looks;
};

void PrintTo(const LogCase& c, std::ostream* out) { *out << c.name; }

class PauseKeyLogTest : public testing::TestWithParam<LogCase> {};

TEST_P(PauseKeyLogTest, HandsOverDispatchedEventsInOrderOnce) {
  const LogCase& c = GetParam();
  PauseKeyLog log;
  for (uint64_t serial : c.noted) log.Note({serial, true, Key::kPause});
  for (const auto& [firstQueued, expected] : c.looks) {
    std::vector<uint64_t> taken;
    while (std::optional<PauseKeyEvent> event = log.TakeDispatched(firstQueued)) {
      taken.push_back(event->serial);
    }
    EXPECT_EQ(taken, expected) << "oldest queued serial " << firstQueued;
  }
}

const LogCase kLogCases[] = {
    {"NothingNoted", {}, {{1, {}}, {100, {}}}},
    {"AllDispatched", {3, 5, 9}, {{10, {3, 5, 9}}, {10, {}}}},
    {"AllStillQueued", {3, 5, 9}, {{3, {}}, {2, {}}}},
    {"OnlyThoseBeforeTheOldestQueued", {3, 5, 9}, {{6, {3, 5}}, {20, {9}}}},
    // Many more events queued than noted (other keys, other events): nothing
    // is taken that was not noted.
    {"LongQueueOfOtherEvents", {1000}, {{2, {}}, {1000, {}}, {1001, {1000}}}},
    // Events queued before the hooks were in place, noted from the queue,
    // followed by events noted as read.
    {"QueuedBeforeTheHooksThenRead", {4, 7, 8, 12}, {{8, {4, 7}}, {13, {8, 12}}}},
};

INSTANTIATE_TEST_SUITE_P(Serials, PauseKeyLogTest, testing::ValuesIn(kLogCases),
                         test_support::CaseName());

// One thing that happens to the notes, on the window thread or in its hooks.
struct NotesStep {
  enum Kind { kKey, kMapChange, kStartRead, kFinishRead } kind;
  uint64_t serial = 0;  // kKey
  uint8_t keycode = 0;  // kKey; kFinishRead: the Pause key of the map read
  bool ctrl = false;    // kKey
};

NotesStep KeyDown(uint64_t serial, uint8_t keycode, bool ctrl = false) {
  return {NotesStep::kKey, serial, keycode, ctrl};
}
const NotesStep kMapChange{NotesStep::kMapChange};
const NotesStep kStartRead{NotesStep::kStartRead};
NotesStep FinishRead(uint8_t pauseKeycode) { return {NotesStep::kFinishRead, 0, pauseKeycode}; }

constexpr uint8_t kOldPause = 127;
constexpr uint8_t kNewPause = 8;
constexpr uint8_t kBreakKey = 110;  // gives Break alone, in every map here

struct NotesCase {
  const char* name;
  std::vector<NotesStep> steps;
  std::vector<std::pair<uint64_t, Key>> logged;  // in order
  bool staleAtTheEnd;
};

void PrintTo(const NotesCase& c, std::ostream* out) { *out << c.name; }

class PauseKeyNotesTest : public testing::TestWithParam<NotesCase> {};

TEST_P(PauseKeyNotesTest, SortsKeysByTheMapInForce) {
  const NotesCase& c = GetParam();
  PauseKeyNotes notes;
  uint64_t changesBeforeRead = 0;
  for (const NotesStep& step : c.steps) {
    switch (step.kind) {
      case NotesStep::kKey:
        notes.Note({step.serial, true, step.keycode, step.ctrl});
        break;
      case NotesStep::kMapChange:
        notes.NoteMapChange();
        break;
      case NotesStep::kStartRead:
        changesBeforeRead = notes.StartMapRead();
        break;
      case NotesStep::kFinishRead: {
        PauseKinds kinds{};
        kinds[step.keycode] = PauseKind::kPause;
        kinds[kBreakKey] = PauseKind::kBreak;
        notes.FinishMapRead(kinds, changesBeforeRead);
        break;
      }
    }
  }
  std::vector<std::pair<uint64_t, Key>> logged;
  while (std::optional<PauseKeyEvent> event = notes.log().TakeDispatched(UINT64_MAX)) {
    logged.emplace_back(event->serial, event->key);
  }
  EXPECT_EQ(logged, c.logged);
  EXPECT_EQ(notes.Stale(), c.staleAtTheEnd);
}

const NotesCase kNotesCases[] = {
    {"PauseAndBreakByTheMap",
     {kStartRead, FinishRead(kOldPause), KeyDown(1, kOldPause), KeyDown(2, kOldPause, true),
      KeyDown(3, kBreakKey), KeyDown(4, kNewPause)},
     {{1, Key::kPause}, {2, Key::kBreak}, {3, Key::kBreak}},
     false},
    // Keys read after a change count as the new map says, not the old one.
    {"KeysAfterAChangeWaitForTheNewMap",
     {kStartRead, FinishRead(kOldPause), KeyDown(1, kOldPause), kMapChange,
      KeyDown(2, kOldPause), KeyDown(3, kNewPause), kStartRead, FinishRead(kNewPause),
      KeyDown(4, kNewPause)},
     {{1, Key::kPause}, {3, Key::kPause}, {4, Key::kPause}},
     false},
    {"KeptKeysNotSortedBeforeTheRead",
     {kStartRead, FinishRead(kOldPause), kMapChange, KeyDown(1, kOldPause), KeyDown(2, kNewPause)},
     {},
     true},
    // Events read off the connection while the map is read wait for it too.
    {"KeysReadDuringTheReadSortedByIt",
     {kStartRead, FinishRead(kOldPause), kMapChange, KeyDown(1, kNewPause), kStartRead,
      KeyDown(2, kNewPause), KeyDown(3, kOldPause), FinishRead(kNewPause)},
     {{1, Key::kPause}, {2, Key::kPause}},
     false},
    // A change read during the read may not be in the map read: the map is
    // read again before the keys after it are sorted.
    {"AChangeDuringTheReadLeavesTheMapStale",
     {kStartRead, FinishRead(kOldPause), kMapChange, kStartRead, kMapChange,
      FinishRead(kNewPause), KeyDown(1, kNewPause)},
     {},
     true},
    {"ReadAgainAfterAChangeDuringTheRead",
     {kStartRead, kMapChange, FinishRead(kOldPause), KeyDown(1, kNewPause), kStartRead,
      FinishRead(kNewPause), KeyDown(2, kNewPause)},
     {{1, Key::kPause}, {2, Key::kPause}},
     false},
};

INSTANTIATE_TEST_SUITE_P(Map, PauseKeyNotesTest, testing::ValuesIn(kNotesCases),
                         test_support::CaseName());

}  // namespace
