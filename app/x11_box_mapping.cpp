#include "app/x11_box_mapping.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <utility>

#include "app/x11_property.h"

BoxMapping::BoxMapping(Display* display, Window box, std::vector<Atom> states)
    : display_(display), box_(box), states_(std::move(states)) {
  char* names[] = {const_cast<char*>("_NET_WM_STATE"), const_cast<char*>("WM_STATE"),
                   const_cast<char*>("_NET_SUPPORTING_WM_CHECK")};
  Atom atoms[3] = {};
  XInternAtoms(display_, names, 3, False, atoms);
  netWmState_ = atoms[0];
  wmState_ = atoms[1];
  netSupportingWmCheck_ = atoms[2];
  WriteStates();
}

bool BoxMapping::Handle(const XEvent& event) {
  if (event.xany.window != box_) return false;
  switch (event.type) {
    case DestroyNotify: destroyed_ = true; return true;
    case UnmapNotify: MapAgain(); return true;
    case MapNotify: waiting_ = false; return true;
    case PropertyNotify:
      if (waiting_ && event.xproperty.atom == wmState_) MapAgain();
      return true;
    default: return false;
  }
}

bool BoxMapping::TakeMappedAgain() { return std::exchange(mappedAgain_, false); }

// A reparent (a window manager framing the box, or letting it go when it
// ends) unmaps the box and maps it in one request: by the time the server
// answers here it is mapped again, and is left as it is. A window manager that
// withdraws a box another client unmapped drops its _NET_WM_STATE, and reads
// that property when the box is mapped again: the box waits until the
// withdrawal is done (WM_STATE no longer normal) and writes its states anew.
// An iconified box keeps them, and mapping it asks the manager to show it.
void BoxMapping::MapAgain() {
  waiting_ = false;
  XWindowAttributes attributes;
  // Gone: its DestroyNotify follows.
  if (XGetWindowAttributes(display_, box_, &attributes) == 0) return;
  if (attributes.map_state != IsUnmapped) return;
  long state = WmState();
  if (state == NormalState && WindowManagerRunning()) {
    waiting_ = true;
    return;
  }
  if (state != IconicState) WriteStates();
  XMapRaised(display_, box_);
  mappedAgain_ = true;
}

long BoxMapping::WmState() const {
  std::vector<unsigned long> state = ReadProperty32(display_, box_, wmState_, wmState_, 1);
  return state.empty() ? -1 : static_cast<long>(state[0]);
}

// A manager that ended leaves WM_STATE behind, but its check window goes with it.
bool BoxMapping::WindowManagerRunning() const {
  Window check = WindowIn(DefaultRootWindow(display_), netSupportingWmCheck_);
  return check != 0 && WindowIn(check, netSupportingWmCheck_) == check;
}

Window BoxMapping::WindowIn(Window holder, Atom property) const {
  std::vector<unsigned long> window = ReadProperty32(display_, holder, property, XA_WINDOW, 1);
  return window.empty() ? 0 : window[0];
}

void BoxMapping::WriteStates() {
  if (states_.empty()) return;
  XChangeProperty(display_, box_, netWmState_, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states_.data()),
                  static_cast<int>(states_.size()));
}
