// The end and pause keys: the key handler, the keys held at the moment, and the
// compare step of the lock-key watch. Where the presses come from on X11 is
// x11_keyboard.h.
#pragma once

#include <cstdint>

// One value per physical key or character. A character key is its character
// (0 to 255, as the window reports it); the keys with no character follow.
enum class Key : int32_t {
  kEnter = 13,
  kF1 = 0x101,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kLeft,
  kUp,
  kRight,
  kDown,
  kPageUp,
  kPageDown,
  kHome,
  kEnd,
  kInsert,
  kDelete,
  kLeftShift,
  kRightShift,
  kLeftCtrl,
  kRightCtrl,
  kLeftAlt,
  kRightAlt,
  kPause,
  kBreak,
  kCapsLock,
  kNumLock,
};

constexpr Key CharacterKey(unsigned char character) { return static_cast<Key>(character); }

// One key press: puts the key into heldKeys, then the first of these that
// applies: Break or Alt+F4 ends the run; Pause or Ctrl+Num Lock holds it; any
// other press while held only ends the hold; Alt+Enter steps the full-screen
// cycle. Window thread, housekeeping thread (lock-key watch), start-up.
void HandleKeyPress(Key key);
// One key release: takes the key out of heldKeys; never ends a hold.
void HandleKeyRelease(Key key);

// The lock-key watch's compare, Caps Lock first, Num Lock second: a toggle
// that differs from the key's presence in heldKeys is reported as a press (on)
// or a release (off). Housekeeping thread.
void WatchLockToggles(bool capsLockOn, bool numLockOn);

// Empties heldKeys, as at the start of a run (tests).
void ClearHeldKeys();
