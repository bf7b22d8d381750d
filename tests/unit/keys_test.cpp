// The key handler without a display: sequences of presses, releases and
// lock-key watch passes, and what they leave in the run's flags.
#include "app/keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/run_flags.h"
#include "app/screen.h"
#include "tests/unit/test_support.h"

namespace {

// One thing that happens to the key handler.
struct KeyEvent {
  // Replay calls the handler named by kind; key is read only for presses and releases, and the two
  // toggle fields only for watch passes.
  enum Kind { kPress, kRelease, kWatch } kind;
  Key key = Key::kEnter;
  bool capsLockOn = false;
  bool numLockOn = false;
};

// Down and Up leave both toggles false, since aggregate initialization fills only kind and key and
// keeps the member defaults.
KeyEvent Down(Key key) { return {KeyEvent::kPress, key}; }
KeyEvent Up(Key key) { return {KeyEvent::kRelease, key}; }
// Tap sends a press only, with no release, so the character's key stays held for any later event
// in the same sequence.
KeyEvent Tap(unsigned char character) { return Down(CharacterKey(character)); }
// A lock-key watch pass that reads these toggles.
KeyEvent Watch(bool capsLockOn, bool numLockOn) {
  return {KeyEvent::kWatch, Key::kEnter, capsLockOn, numLockOn};
}

// Events are handed over in order on the calling thread; order matters because the handler keeps
// held keys and the last toggle states between calls, as AltReleasedBeforeF4 and
// CtrlNumLockWithToggleOnBeforeReleasesOnly show.
void Replay(const std::vector<KeyEvent>& events) {
  for (const KeyEvent& event : events) {
    switch (event.kind) {
      case KeyEvent::kPress: HandleKeyPress(event.key); break;
      case KeyEvent::kRelease: HandleKeyRelease(event.key); break;
      // The handler reacts to a toggle going from off to on, not to the state itself:
      // CapsLockOffDoesNotEndHold and UnchangedTogglesReportNothing leave a hold standing.
      case KeyEvent::kWatch: WatchLockToggles(event.capsLockOn, event.numLockOn); break;
    }
  }
}

class KeyHandlerTest : public testing::Test {
 protected:
  // Reset runs on both sides, so a case neither inherits held keys, toggle states or flags from an
  // earlier test nor leaves any behind for a later one.
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  // forceNewFrame is cleared here too because the cases read it as the sign that CycleFullScreen
  // ran, so a stale true would pass every fullScreenCycled row.
  static void Reset() {
    ClearHeldKeys();
    ResetRunFlags();
    forceNewFrame.store(false);
  }
};

// One row: a sequence of events and the three run flags plus the full-screen sign it must leave,
// all checked after the whole sequence has been replayed.
struct KeyCase {
  const char* name;
  std::vector<KeyEvent> events;
  bool closeRequest;
  bool stopFlag;
  bool eventFlag;
  bool fullScreenCycled;  // CycleFullScreen ran (it sets forceNewFrame)
};

// gtest prints parameters through this overload, so a failing row shows its name rather than raw
// struct bytes.
void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

class KeySequenceTest : public KeyHandlerTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(KeySequenceTest, LeavesTheFlags) {
  const KeyCase& c = GetParam();
  Replay(c.events);
  EXPECT_EQ(closeRequest.load(), c.closeRequest);
  EXPECT_EQ(stopFlag.load(), c.stopFlag);
  EXPECT_EQ(eventFlag.load(), c.eventFlag);
  EXPECT_EQ(forceNewFrame.load(), c.fullScreenCycled);
  // No row may set windowCloseFlag or exitFlag; ending the run shows up in closeRequest alone.
  EXPECT_FALSE(windowCloseFlag.load() || exitFlag.load());
}

// eventFlag is cleared only by the converter's step check, which no case runs,
// so once a pause key has set it it stays set.
const KeyCase kKeyCases[] = {
    {"PauseHolds", {Down(Key::kPause)}, false, true, true, false},
    {"PauseThenAnyKeyResumesAndDoesNothingElse",
     {Down(Key::kPause), Up(Key::kPause), Down(Key::kLeftAlt), Down(Key::kEnter)},
     false, false, true, true},
    {"ResumingKeyIsConsumed",
     {Down(Key::kLeftAlt), Down(Key::kPause), Down(Key::kEnter)}, false, false, true, false},
    {"PauseTwiceStaysHeld", {Down(Key::kPause), Down(Key::kPause)}, false, true, true, false},
    {"PauseThenBreakEnds", {Down(Key::kPause), Down(Key::kBreak)}, true, true, true, false},
    {"BreakAloneEnds", {Down(Key::kBreak)}, true, false, false, false},
    {"PauseThenAltF4AltResumesF4Ends",
     {Down(Key::kPause), Down(Key::kLeftAlt), Down(Key::kF4)}, true, false, true, false},
    {"RightAltF4Ends", {Down(Key::kRightAlt), Down(Key::kF4)}, true, false, false, false},
    {"F4WithoutAltDoesNothing", {Down(Key::kF4)}, false, false, false, false},
    {"F4WithoutAltWhileHeldOnlyResumes", {Down(Key::kPause), Down(Key::kF4)},
     false, false, true, false},
    {"AltReleasedBeforeF4", {Down(Key::kLeftAlt), Up(Key::kLeftAlt), Down(Key::kF4)},
     false, false, false, false},
    {"RepeatedAltPressIsHeldOnce",
     {Down(Key::kLeftAlt), Down(Key::kLeftAlt), Up(Key::kLeftAlt), Down(Key::kF4)},
     false, false, false, false},
    {"AltStillHeldOnTheOtherSide",
     {Down(Key::kLeftAlt), Down(Key::kRightAlt), Up(Key::kLeftAlt), Down(Key::kF4)},
     true, false, false, false},
    {"AltEnterCyclesFullScreen", {Down(Key::kLeftAlt), Down(Key::kEnter)},
     false, false, false, true},
    {"EnterWithoutAltDoesNothing", {Tap('\r'), Tap('a')}, false, false, false, false},
    {"CtrlNumLockHolds", {Down(Key::kRightCtrl), Watch(false, true)}, false, true, true, false},
    {"NumLockWithoutCtrlDoesNothing", {Watch(false, true)}, false, false, false, false},
    {"NumLockWithoutCtrlWhileHeldResumes", {Down(Key::kPause), Watch(false, true)},
     false, false, true, false},
    {"CtrlReleasedBeforeNumLock",
     {Down(Key::kLeftCtrl), Up(Key::kLeftCtrl), Watch(false, true)}, false, false, false, false},
    {"CtrlNumLockWithToggleOnBeforeReleasesOnly",
     {Watch(false, true), Down(Key::kLeftCtrl), Watch(false, false)},
     false, false, false, false},
    {"CtrlNumLockWithToggleOnBeforeHoldsOnTheSecondPress",
     {Watch(false, true), Down(Key::kLeftCtrl), Watch(false, false), Watch(false, true)},
     false, true, true, false},
    {"CapsLockOnEndsHold", {Down(Key::kPause), Watch(true, false)}, false, false, true, false},
    {"CapsLockOffDoesNotEndHold",
     {Watch(true, false), Down(Key::kPause), Watch(false, false)}, false, true, true, false},
    {"UnchangedTogglesReportNothing",
     {Watch(true, true), Down(Key::kPause), Watch(true, true)}, false, true, true, false},
    // Caps Lock's press ends the hold before Num Lock's press, with Ctrl held,
    // holds again; the other order would leave the run going.
    {"WatchReportsCapsLockBeforeNumLock",
     {Down(Key::kLeftCtrl), Down(Key::kPause), Watch(true, true)}, false, true, true, false},
    {"ReleasesNeverEndHold",
     {Watch(true, false), Down(Key::kLeftShift), Down(Key::kPause), Up(Key::kPause),
      Up(Key::kLeftShift), Up(Key::kRightCtrl), Watch(false, false)},
     false, true, true, false},
};

// The last argument is the gtest name generator, so each row becomes its own named test.
INSTANTIATE_TEST_SUITE_P(Rules, KeySequenceTest, testing::ValuesIn(kKeyCases),
                         test_support::CaseName());

// The window thread and the lock-key watch change heldKeys at once; neither
// may lose the other's keys.
TEST_F(KeyHandlerTest, WindowAndWatchThreadsShareHeldKeys) {
  // Many rounds give the two threads many chances to interleave their changes to the held keys.
  constexpr int kRounds = 20000;
  std::thread window([] {
    for (int i = 0; i < kRounds; ++i) {
      // 'a' + i % 26 cycles through the lowercase letters (i = 27 gives 'b'); each press is
      // released at once, so no letter is still held at the end.
      HandleKeyPress(CharacterKey(static_cast<unsigned char>('a' + i % 26)));
      HandleKeyRelease(CharacterKey(static_cast<unsigned char>('a' + i % 26)));
    }
    // The Alt press has no release, so it must still be held once both threads have finished.
    HandleKeyPress(Key::kLeftAlt);
  });
  std::thread watch([] {
    // i % 2 and i % 3 change on different rounds: i = 0 gives both on, i = 1 both off, i = 2 Caps
    // only, i = 3 Num only, so the watch keeps seeing toggles switch on.
    for (int i = 0; i < kRounds; ++i) WatchLockToggles(i % 2 == 0, i % 3 == 0);
    WatchLockToggles(false, false);
  });
  window.join();
  watch.join();
  // The watch passes by themselves must not request a close.
  EXPECT_FALSE(closeRequest.load());
  // F4 requests a close only while an Alt is held (F4WithoutAltDoesNothing), so this shows that
  // the window thread's final Alt press is still in heldKeys.
  Replay({Down(Key::kF4)});
  EXPECT_TRUE(closeRequest.load()) << "the window thread's Alt press was lost";
}

}  // namespace
