#include "app/x11_keyboard.h"

// The standard headers first: Xlibint.h defines min and max as macros.
#include <array>
#include <cstdint>
#include <deque>  // for app/pause_keys.h, before Xlibint.h
#include <optional>

#include <GL/freeglut.h>
#include <GL/glx.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/keysym.h>

#include "app/keys.h"
#include "app/pause_keys.h"

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

static_assert(KeyPress < 64 && KeyRelease < 64, "core event numbers fit Xlib's event table");

// ---- Keys held and toggled, read over a connection of the caller's own. ----

struct ModifierKey {
  KeySym keysym;
  Key key;
};

// In the order the start-up reports them.
constexpr ModifierKey kModifierKeys[] = {
    {XK_Shift_L, Key::kLeftShift},   {XK_Shift_R, Key::kRightShift},
    {XK_Control_L, Key::kLeftCtrl},  {XK_Control_R, Key::kRightCtrl},
    {XK_Alt_L, Key::kLeftAlt},       {XK_Alt_R, Key::kRightAlt},
};

bool KeyIsDown(Display* display, const char (&keymap)[32], KeySym keysym) {
  KeyCode code = XKeysymToKeycode(display, keysym);
  if (code == 0) return false;
  return (keymap[code / 8] >> (code % 8)) & 1;
}

struct LockToggles {
  bool capsLock = false;
  bool numLock = false;
};

// Num Lock is whichever modifier the keyboard binds to it; Caps Lock is Lock.
std::optional<LockToggles> ReadLockToggles(Display* display, unsigned numLockMask) {
  XkbStateRec state;
  if (XkbGetState(display, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  return LockToggles{(state.locked_mods & LockMask) != 0,
                     numLockMask != 0 && (state.locked_mods & numLockMask) != 0};
}

// ---- The lock-key watch's connection. ----

// The start-up's connection, handed over before the housekeeping thread
// starts; from then on that thread's alone.
Display* watchDisplay = nullptr;
bool watchOpenTried = false;
unsigned watchNumLockMask = 0;

void KeepForWatch(Display* display) {
  watchOpenTried = true;
  watchDisplay = display;
  if (display != nullptr) watchNumLockMask = XkbKeysymToModifiers(display, XK_Num_Lock);
}

Display* WatchDisplay() {
  if (!watchOpenTried) KeepForWatch(XOpenDisplay(nullptr));
  return watchDisplay;
}

// Xlib queues on this connection the server's notes of every change of the
// keyboard map, and nothing else reads them: each pass takes out those queued
// by now (more may come meanwhile: they wait for the next pass) and follows
// the changes. A refresh of Xlib's map may ask the server, so it is done once
// a pass for each kind of change, with the last note of that kind. True when
// the map changed.
bool TakeWatchEvents(Display* display) {
  std::optional<XMappingEvent> lastChange[MappingPointer + 1];
  for (int queued = XPending(display); queued > 0; --queued) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MappingNotify && event.xmapping.request <= MappingPointer) {
      lastChange[event.xmapping.request] = event.xmapping;
    }
  }
  bool mapChanged = false;
  for (std::optional<XMappingEvent>& change : lastChange) {
    if (!change) continue;
    XRefreshKeyboardMapping(&*change);
    mapChanged = true;
  }
  // Num Lock may now sit on another modifier, or on none.
  if (mapChanged) watchNumLockMask = XkbKeysymToModifiers(display, XK_Num_Lock);
  return mapChanged;
}

// ---- Pause and Break from the window: window thread only. ----

// freeglut reports every key but Pause and Break, and only when it dispatches
// the key's event. Xlib's wire hook sees each key event earlier, when it is
// read off the connection, with the serial the event takes in the queue; the
// Pause and Break events are noted then and handed to the key handler once
// freeglut has dispatched them: just before the next key it reports, or on a
// one-shot timer armed when one is read, which freeglut runs right after it
// has dispatched the events it has read. Keys so reach the handler in the
// order they were pressed, at a constant cost each.
//
// Which keycodes are Pause and Break is read from the keyboard map, again
// after each change of it: the hooks run inside Xlib with freeglut's display
// locked and cannot ask the server, so a change read there only marks the
// table stale and arms the timer, and key events wait as read until the
// window thread has read the map again, outside Xlib.

Display* keyDisplay = nullptr;
Window keyWindow = 0;
WireToEvent previousKeyPress = nullptr;
WireToEvent previousKeyRelease = nullptr;
WireToEvent previousMappingNotify = nullptr;
WireToEvent previousXkbEvent = nullptr;
PauseKeyNotes pauseKeys;
bool dispatchCheckArmed = false;
// What the last press of a Pause key was reported as, so that its release
// takes the same key out even when Ctrl has gone up in between.
Key pauseKeyDown = Key::kPause;

static_assert(sizeof(KeyCode) == 1, "a keycode indexes the 256-entry table");

// Keeps the kinds of a map that cannot be read.
void ReadPauseKinds(Display* display, PauseKinds& kinds) {
  int first = 0;
  int last = 0;
  XDisplayKeycodes(display, &first, &last);
  int perKeycode = 0;
  KeySym* keysyms = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1,
                                        &perKeycode);
  if (keysyms == nullptr) return;
  kinds.fill(PauseKind::kNone);
  for (int code = first; code <= last; ++code) {
    const KeySym* row = keysyms + static_cast<ptrdiff_t>(code - first) * perKeycode;
    PauseKind kind = PauseKind::kNone;
    for (int column = 0; column < perKeycode && kind != PauseKind::kPause; ++column) {
      if (row[column] == XK_Pause) kind = PauseKind::kPause;
      if (row[column] == XK_Break) kind = PauseKind::kBreak;
    }
    kinds[static_cast<size_t>(code)] = kind;
  }
  XFree(keysyms);
}

// Window thread, outside Xlib.
void ReadKeyMap() {
  uint64_t changes = pauseKeys.StartMapRead();
  PauseKinds kinds = pauseKeys.kinds();
  ReadPauseKinds(keyDisplay, kinds);
  pauseKeys.FinishMapRead(kinds, changes);
}

void FollowKeyMap() {
  if (pauseKeys.Stale()) ReadKeyMap();
}

void CheckDispatchedPauseKeys(int value);

void ArmDispatchCheck() {
  if (dispatchCheckArmed) return;
  dispatchCheckArmed = true;
  glutTimerFunc(0, CheckDispatchedPauseKeys, 0);
}

void NoteKeyEvent(const XEvent& event, uint64_t serial) {
  if ((event.type != KeyPress && event.type != KeyRelease) || event.xkey.window != keyWindow) {
    return;
  }
  if (event.xkey.keycode >= std::tuple_size_v<PauseKinds>) return;
  KeyEventRead read{serial, event.type == KeyPress, static_cast<uint8_t>(event.xkey.keycode),
                    (event.xkey.state & ControlMask) != 0};
  if (pauseKeys.Note(read)) ArmDispatchCheck();
}

// The hooks run inside Xlib with the display locked: no Xlib call and no key
// handling here (a freeglut timer touches no display). An event a hook keeps
// is queued with the display's next serial.
Bool NoteKeyEvent(Display* display, XEvent* event, xEvent* wire, WireToEvent previous) {
  Bool keep = previous(display, event, wire);
  if (keep) NoteKeyEvent(*event, display->next_event_serial_num);
  return keep;
}

Bool NoteKeyPress(Display* display, XEvent* event, xEvent* wire) {
  return NoteKeyEvent(display, event, wire, previousKeyPress);
}

Bool NoteKeyRelease(Display* display, XEvent* event, xEvent* wire) {
  return NoteKeyEvent(display, event, wire, previousKeyRelease);
}

// A change of the keyboard's keysyms reaches the connection as a core
// MappingNotify, or as an XKB event that Xlib turns into one (a whole new
// keymap comes only that way).
Bool NoteMapChange(Display* display, XEvent* event, xEvent* wire, WireToEvent previous) {
  Bool keep = previous(display, event, wire);
  if (keep && event->type == MappingNotify && event->xmapping.request == MappingKeyboard) {
    pauseKeys.NoteMapChange();
    ArmDispatchCheck();
  }
  return keep;
}

Bool NoteCoreMapChange(Display* display, XEvent* event, xEvent* wire) {
  return NoteMapChange(display, event, wire, previousMappingNotify);
}

Bool NoteXkbMapChange(Display* display, XEvent* event, xEvent* wire) {
  return NoteMapChange(display, event, wire, previousXkbEvent);
}

// Xlib asks the server to report changes of the keyboard map to a connection
// once it has read the map for its own key lookups, which freeglut's first
// key does: read it now, so that a change before that key is reported too.
// Then the hooks, after Xlib's own XKB hook, which they call.
void HookMapChanges(Display* display) {
  static_cast<void>(XKeysymToKeycode(display, XK_Pause));
  previousMappingNotify = XESetWireToEvent(display, MappingNotify, NoteCoreMapChange);
  int xkbEventBase = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (XkbQueryExtension(display, nullptr, &xkbEventBase, nullptr, &major, &minor)) {
    previousXkbEvent = XESetWireToEvent(display, xkbEventBase, NoteXkbMapChange);
  }
}

// Key events may reach the window from the moment freeglut maps it, before
// the hooks are in place; freeglut dispatches nothing until its event loop
// runs, so they all still wait in the queue, older than anything the hooks
// will note.
void NoteQueuedPauseKeys(Display* display) {
  LockDisplay(display);
  for (const _XQEvent* queued = display->head; queued != nullptr; queued = queued->next) {
    NoteKeyEvent(queued->event, queued->qserial_num);
  }
  UnlockDisplay(display);
}

// The serial of the oldest event still queued: every event queued before it
// has been dispatched.
uint64_t FirstQueuedSerial() {
  LockDisplay(keyDisplay);
  uint64_t serial = keyDisplay->head != nullptr ? keyDisplay->head->qserial_num
                                                : keyDisplay->next_event_serial_num;
  UnlockDisplay(keyDisplay);
  return serial;
}

// Hands the Pause and Break keys that freeglut has dispatched to the key
// handler, in order; key events kept for a change of the map are sorted first.
void HandleDispatchedPauseKeys() {
  FollowKeyMap();
  PauseKeyLog& log = pauseKeys.log();
  if (log.empty()) return;
  uint64_t firstQueued = FirstQueuedSerial();
  while (std::optional<PauseKeyEvent> event = log.TakeDispatched(firstQueued)) {
    if (event->press) {
      pauseKeyDown = event->key;
      HandleKeyPress(event->key);  // every key-down, auto-repeats included
    } else {
      HandleKeyRelease(pauseKeyDown);
    }
  }
}

// A Pause key read while freeglut ran its timers is dispatched in its next
// pass, before the timers again: look once more then. (A change of the map
// read meanwhile has armed the timer itself.)
void CheckDispatchedPauseKeys(int /*value*/) {
  dispatchCheckArmed = false;
  HandleDispatchedPauseKeys();
  if (!pauseKeys.log().empty()) ArmDispatchCheck();
}

// ---- freeglut's callbacks: window thread. ----

// freeglut's special keys that this program tells apart; Num Lock, Begin and
// the Super keys give nothing.
std::optional<Key> SpecialKeyOf(int glutKey) {
  if (glutKey >= GLUT_KEY_F1 && glutKey <= GLUT_KEY_F12) {
    return static_cast<Key>(static_cast<int>(Key::kF1) + glutKey - GLUT_KEY_F1);
  }
  switch (glutKey) {
    case GLUT_KEY_LEFT: return Key::kLeft;
    case GLUT_KEY_UP: return Key::kUp;
    case GLUT_KEY_RIGHT: return Key::kRight;
    case GLUT_KEY_DOWN: return Key::kDown;
    case GLUT_KEY_PAGE_UP: return Key::kPageUp;
    case GLUT_KEY_PAGE_DOWN: return Key::kPageDown;
    case GLUT_KEY_HOME: return Key::kHome;
    case GLUT_KEY_END: return Key::kEnd;
    case GLUT_KEY_INSERT: return Key::kInsert;
    case GLUT_KEY_DELETE: return Key::kDelete;
    case GLUT_KEY_SHIFT_L: return Key::kLeftShift;
    case GLUT_KEY_SHIFT_R: return Key::kRightShift;
    case GLUT_KEY_CTRL_L: return Key::kLeftCtrl;
    case GLUT_KEY_CTRL_R: return Key::kRightCtrl;
    case GLUT_KEY_ALT_L: return Key::kLeftAlt;
    case GLUT_KEY_ALT_R: return Key::kRightAlt;
    default: return std::nullopt;
  }
}

static_assert(GLUT_KEY_F12 - GLUT_KEY_F1 == static_cast<int>(Key::kF12) - static_cast<int>(Key::kF1),
              "F1 to F12 are consecutive in both");

// Each callback first handles the Pause and Break keys pressed before its key.
void OnCharacterDown(unsigned char character, int /*x*/, int /*y*/) {
  HandleDispatchedPauseKeys();
  HandleKeyPress(CharacterKey(character));
}

void OnCharacterUp(unsigned char character, int /*x*/, int /*y*/) {
  HandleDispatchedPauseKeys();
  HandleKeyRelease(CharacterKey(character));
}

void OnSpecialDown(int glutKey, int /*x*/, int /*y*/) {
  HandleDispatchedPauseKeys();
  if (std::optional<Key> key = SpecialKeyOf(glutKey)) HandleKeyPress(*key);
}

void OnSpecialUp(int glutKey, int /*x*/, int /*y*/) {
  HandleDispatchedPauseKeys();
  if (std::optional<Key> key = SpecialKeyOf(glutKey)) HandleKeyRelease(*key);
}

}  // namespace

void ReportStartKeys() {
  // Not closed: it is the program's first connection, and a server that resets
  // when its last client leaves (as Xvfb does by default) would reset just as
  // freeglut connects. The lock-key watch uses it from here on.
  KeepForWatch(XOpenDisplay(nullptr));
  Display* display = watchDisplay;
  if (display == nullptr) return;
  char keymap[32] = {};
  XQueryKeymap(display, keymap);
  for (const ModifierKey& modifier : kModifierKeys) {
    if (KeyIsDown(display, keymap, modifier.keysym)) HandleKeyPress(modifier.key);
  }
  std::optional<LockToggles> toggles = ReadLockToggles(display, watchNumLockMask);
  if (toggles && toggles->capsLock) HandleKeyPress(Key::kCapsLock);
  if (toggles && toggles->numLock) HandleKeyPress(Key::kNumLock);
}

void WatchLockKeys() {
  Display* display = WatchDisplay();
  if (display == nullptr) return;
  std::optional<LockToggles> toggles = ReadLockToggles(display, watchNumLockMask);
  // A change of the map noted by now may have come before the reading, which
  // was then taken with the old Num Lock modifier: the next pass reads again.
  if (TakeWatchEvents(display)) return;
  if (!toggles) return;
  WatchLockToggles(toggles->capsLock, toggles->numLock);
}

void InstallKeyHandling() {
  glutKeyboardFunc(OnCharacterDown);
  glutKeyboardUpFunc(OnCharacterUp);
  glutSpecialFunc(OnSpecialDown);
  glutSpecialUpFunc(OnSpecialUp);

  keyDisplay = glXGetCurrentDisplay();
  keyWindow = glXGetCurrentDrawable();
  if (keyDisplay == nullptr || keyWindow == 0) return;
  HookMapChanges(keyDisplay);
  ReadKeyMap();
  // Nothing reads the connection between the look at the queue and the hooks.
  NoteQueuedPauseKeys(keyDisplay);
  previousKeyPress = XESetWireToEvent(keyDisplay, KeyPress, NoteKeyPress);
  previousKeyRelease = XESetWireToEvent(keyDisplay, KeyRelease, NoteKeyRelease);
}
