// Keeps a message box on screen until it is answered: maps it again when
// another client unmaps it or a window manager iconifies it, and tells when
// another client destroyed it, so that the box ends instead of waiting for an
// answer that can never come. One per box, on the box's thread and display
// connection.
#pragma once

#include <X11/Xlib.h>

#include <vector>

class BoxMapping {
 public:
  // What the box's own window must select besides its other events.
  static constexpr long kBoxEvents = StructureNotifyMask | PropertyChangeMask;

  // `states` are the box's _NET_WM_STATE atoms (none for an ordinary box),
  // written now and again before each time the box maps itself again.
  BoxMapping(Display* display, Window box, std::vector<Atom> states);

  // Takes the box's own structure and property events; false for others.
  bool Handle(const XEvent& event);

  bool Destroyed() const { return destroyed_; }
  // True once after each time the box mapped itself again.
  bool TakeMappedAgain();

 private:
  // Maps the box again if it is unmapped, once no window manager holds it.
  void MapAgain();
  // The state that a window manager gave the box in WM_STATE, -1 for none.
  long WmState() const;
  bool WindowManagerRunning() const;
  // The window a property names, 0 for none.
  Window WindowIn(Window holder, Atom property) const;
  void WriteStates();

  Display* display_;
  Window box_;
  std::vector<Atom> states_;
  Atom netWmState_ = 0;
  Atom wmState_ = 0;
  Atom netSupportingWmCheck_ = 0;
  bool destroyed_ = false;
  bool mappedAgain_ = false;
  // Unmapped while a window manager still had the box as a normal window: it
  // withdraws the box next and then changes WM_STATE, which this waits for.
  bool waiting_ = false;
};
