// Keeps a system-modal box above the ordinary windows that cover it when no
// window manager does: hears when the box is covered, gathers the windows
// stacked over it from the server, and restacks it where box_stacking.h says.
// One per box, on the box's thread and display connection.
#pragma once

#include <X11/Xlib.h>

#include <vector>

#include "app/box_stacking.h"

class BoxStacking {
 public:
  // What the box's own window must select besides its other events.
  static constexpr long kBoxEvents = VisibilityChangeMask;

  // Selects the root's SubstructureNotify: a window stacked over a box that
  // is already partly or wholly covered leaves its visibility as it was, and
  // only the root's restacks and maps tell. `owner` is the box's, 0 for none.
  BoxStacking(Display* display, Window box, Window owner, Atom netWmState, Atom netWmStateAbove);

  // Takes the box's VisibilityNotify and the root's events; false for others.
  bool Handle(const XEvent& event);

 private:
  // A window manager keeps the box above through _NET_WM_STATE_ABOVE; without
  // one a window mapped or raised later covers it, and the box goes back just
  // above the highest window that covers it, and no higher, unless that
  // window keeps raising itself. Focus stays where it is.
  void StayAbove();
  // The box and the top-level windows over it, bottom to top; false when the
  // box is not the root's child (framed by a window manager, which keeps it
  // above) or cannot be read.
  bool GatherStack(StackedWindow* box, std::vector<StackedWindow>* over) const;
  bool IsProgramWindow(Window window) const;
  // All but keptAbove; false when the window is gone.
  bool Read(Window window, StackedWindow* read) const;
  bool KeptAbove(Window window) const;

  Display* display_;
  Window box_;
  Window owner_;
  Window root_;
  Atom netWmState_;
  Atom netWmStateAbove_;
  bool covered_ = false;  // as the last VisibilityNotify said
  StayAboveRule rule_;
};
