// The rule that keeps a system-modal box above the ordinary windows covering
// it when no window manager does, without a display: which windows count as
// covering the box, and which one it goes back above. x11_box_stacking.h
// gathers the windows from the server and carries the restack out.
#pragma once

#include <vector>

// A top-level window as the rule sees it.
struct StackedWindow {
  unsigned long id = 0;
  // The outer rectangle, border included, on the root window.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = true;
  bool inputOutput = true;
  bool overrideRedirect = false;
  bool keptAbove = false;  // _NET_WM_STATE_ABOVE
};

// Whether `other`, stacked over `box`, is an ordinary window that hides part
// of it. Windows kept above (other system-modal boxes among them) and
// override-redirect ones (menus, screen lockers) never count, so that two such
// windows never raise each other in turn.
bool CoversBox(const StackedWindow& other, const StackedWindow& box);

// The window to restack the box just above, 0 for none: the highest of `over`
// (the windows stacked over the box, bottom to top) that covers it.
unsigned long WindowToStayAbove(const StackedWindow& box, const std::vector<StackedWindow>& over);
