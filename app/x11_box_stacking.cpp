/*
 * Keeps a box above the ordinary windows stacked over it. Handle follows the box's visibility and
 * the root's maps, configures and circulations. While the box is covered, StayAbove reads the
 * stack from the server, asks rule_ which window to stay above, and restacks the box just over
 * that window. The box's state and the rule's state persist between events.
 */
#include "app/x11_box_stacking.h"

#include <X11/Xatom.h>

#include <algorithm>

#include "app/run_flags.h"
#include "app/x11_property.h"

BoxStacking::BoxStacking(Display* display, Window box, Window owner, Atom netWmState,
                         Atom netWmStateAbove)
    : display_(display),
      box_(box),
      owner_(owner),
      root_(DefaultRootWindow(display)),
      netWmState_(netWmState),
      netWmStateAbove_(netWmStateAbove) {
  XSelectInput(display_, root_, SubstructureNotifyMask);
}

bool BoxStacking::Handle(const XEvent& event) {
  // Every root event is claimed, even one that restacks nothing, and such an event matters only
  // while the last visibility report said covered.
  if (event.xany.window == root_) {
    bool restack = event.type == MapNotify || event.type == ConfigureNotify ||
                   event.type == CirculateNotify;
    if (restack && covered_) StayAbove();
    return true;
  }
  if (event.type != VisibilityNotify || event.xvisibility.window != box_) return false;
  // Partly and fully obscured both count as covered, so a sliver of overlap is enough to restack.
  covered_ = event.xvisibility.state != VisibilityUnobscured;
  if (covered_) StayAbove();
  return true;
}

void BoxStacking::StayAbove() {
  StackedWindow box;
  std::vector<StackedWindow> over;
  if (!GatherStack(&box, &over)) return;
  Window cover = rule_.WindowToStayAbove(box, over, StayAboveRule::Clock::now());
  // A 0 from the rule leaves the stacking as it is.
  if (cover == 0) return;
  XWindowChanges changes = {};
  changes.sibling = cover;
  // Above with a sibling puts the box directly over that sibling, not at the top of the stack.
  changes.stack_mode = Above;
  XConfigureWindow(display_, box_, CWSibling | CWStackMode, &changes);
}

bool BoxStacking::GatherStack(StackedWindow* box, std::vector<StackedWindow>* over) const {
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display_, root_, &rootReturn, &parent, &children, &count) == 0) return false;
  std::vector<Window> stack(children, children + count);  // bottom to top
  if (children != nullptr) XFree(children);
  auto mine = std::find(stack.begin(), stack.end(), box_);
  if (mine == stack.end() || !Read(box_, box)) return false;
  for (auto above = mine + 1; above != stack.end(); ++above) {
    StackedWindow window;
    if (!Read(*above, &window)) continue;  // gone meanwhile
    window.keptAbove = KeptAbove(*above);
    window.programWindow = IsProgramWindow(*above);
    over->push_back(window);
  }
  return true;
}

// The program's window may come after the box (a dialog of the first steps is
// shown before it exists): its id is read anew at each restack.
bool BoxStacking::IsProgramWindow(Window window) const {
  return window == owner_ || window == windowHandle.load();
}

bool BoxStacking::Read(Window window, StackedWindow* read) const {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return false;
  read->id = window;
  read->x = attributes.x;
  read->y = attributes.y;
  // The size includes the border on both sides, to match x and y at the border's outer corner: a
  // width of 100 with a border of 2 gives 104.
  read->width = attributes.width + 2 * attributes.border_width;
  read->height = attributes.height + 2 * attributes.border_width;
  read->viewable = attributes.map_state == IsViewable;
  read->inputOutput = attributes.c_class == InputOutput;
  read->overrideRedirect = attributes.override_redirect;
  return true;
}

bool BoxStacking::KeptAbove(Window window) const {
  // Reads at most 32 atoms of the window's _NET_WM_STATE; a window without the property reads as
  // empty, so it is not kept above.
  std::vector<unsigned long> states = ReadProperty32(display_, window, netWmState_, XA_ATOM, 32);
  return std::find(states.begin(), states.end(), netWmStateAbove_) != states.end();
}
