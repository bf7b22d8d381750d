// The rule that keeps a system-modal box above the ordinary windows covering
// it when no window manager does, without a display: which windows count as
// covering the box, which one it goes back above, and when it gives way to a
// window that keeps raising itself. x11_box_stacking.h gathers the windows
// from the server and carries the restack out.
#pragma once

#include <chrono>
#include <map>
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
  // The program's own window, or the box's owner: the box never gives way to
  // it, however quickly it covers the box again (a user, a taskbar or a tool
  // raising it), since it never raises itself.
  bool programWindow = false;
};

// Whether `other`, stacked over `box`, is an ordinary window that hides part
// of it. Windows kept above (other system-modal boxes among them) and
// override-redirect ones (menus, screen lockers) never count, so that two such
// windows never raise each other in turn.
bool CoversBox(const StackedWindow& other, const StackedWindow& box);

// A window of another program that covers the box again within kQuickRound of
// the last time is fighting for the top. The box goes back above it
// kQuickRoundsBeforeYield times in such a row, and at the next quick cover
// gives way to it for good; a slower cover starts the row again, so that a
// user who raises a window now and then gets the box back every time.
constexpr std::chrono::milliseconds kQuickRound{1000};
constexpr int kQuickRoundsBeforeYield = 3;

// One box's memory of the windows it went back above, for the box's life.
class StayAboveRule {
 public:
  using Clock = std::chrono::steady_clock;

  // The window to restack the box just above, 0 for none: the highest of
  // `over` (the windows stacked over the box, bottom to top) that covers it,
  // passing over those the box gives way to, which are never the program's.
  // `now` is the time of the call.
  unsigned long WindowToStayAbove(const StackedWindow& box, const std::vector<StackedWindow>& over,
                                  Clock::time_point now);

 private:
  // A window's covers in a row, each within kQuickRound of the one before.
  struct Row {
    int covers = 0;
    Clock::time_point last;
    bool yielded = false;
  };

  // Counts one more cover by a window; true when the box now gives way to it.
  static bool GivesWay(Row& row, Clock::time_point now);

  std::map<unsigned long, Row> rows_;  // by window id
};
