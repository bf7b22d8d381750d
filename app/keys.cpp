#include "app/keys.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "app/run_flags.h"
#include "app/window.h"

namespace {

// The window thread and the housekeeping thread both report keys; this lock
// is the key handler's own and nothing else takes it.
std::mutex heldKeysLock;
std::vector<Key> heldKeys;

bool IsHeld(Key key) {
  return std::find(heldKeys.begin(), heldKeys.end(), key) != heldKeys.end();
}

bool CtrlHeld() { return IsHeld(Key::kLeftCtrl) || IsHeld(Key::kRightCtrl); }

bool AltHeld() { return IsHeld(Key::kLeftAlt) || IsHeld(Key::kRightAlt); }

bool IsEndKey(Key key) { return key == Key::kBreak || (key == Key::kF4 && AltHeld()); }

bool IsPauseKey(Key key) {
  return key == Key::kPause || (key == Key::kNumLock && CtrlHeld());
}

// Rules 2 to 6, with heldKeysLock held so that the held keys they look at
// cannot change under them.
void ApplyPressRules(Key key) {
  if (IsEndKey(key)) {                                   // 2
    closeRequest.store(true);
    return;
  }
  if (IsPauseKey(key)) {                                 // 3
    // stopFlag first: the step check that eventFlag triggers must find it.
    stopFlag.store(true);
    eventFlag.store(true);
    return;
  }
  if (stopFlag.load()) {                                 // 4
    stopFlag.store(false);
    return;
  }
  if (key == Key::kEnter && AltHeld()) CycleFullScreen();  // 5
}

void ReportLockToggle(Key key, bool on) {
  bool held = false;
  {
    std::lock_guard lock(heldKeysLock);
    held = IsHeld(key);
  }
  // Only this thread reports the lock keys, so the look above stays true.
  if (on == held) return;
  if (on) {
    HandleKeyPress(key);
  } else {
    HandleKeyRelease(key);
  }
}

}  // namespace

void HandleKeyPress(Key key) {
  std::lock_guard lock(heldKeysLock);
  if (!IsHeld(key)) heldKeys.push_back(key);  // 1
  ApplyPressRules(key);
}

void HandleKeyRelease(Key key) {
  std::lock_guard lock(heldKeysLock);
  std::erase(heldKeys, key);
}

void WatchLockToggles(bool capsLockOn, bool numLockOn) {
  ReportLockToggle(Key::kCapsLock, capsLockOn);
  ReportLockToggle(Key::kNumLock, numLockOn);
}

void ClearHeldKeys() {
  std::lock_guard lock(heldKeysLock);
  heldKeys.clear();
}
