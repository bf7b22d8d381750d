/*
 * Picks the window a system-modal box is restacked just above: CoversBox filters the windows over
 * it, WindowToStayAbove scans them top down, and GivesWay counts each other window's quick covers
 * in rows_, kept for the rule object's life.
 */
#include "app/box_stacking.h"

bool CoversBox(const StackedWindow& other, const StackedWindow& box) {
  if (!other.viewable || !other.inputOutput || other.overrideRedirect || other.keptAbove) {
    return false;
  }
  // Edges are half-open: a window at x 0, width 100, and a box at x 100 only touch, since 100 <
  // 100 fails.
  return other.x < box.x + box.width && box.x < other.x + other.width &&
         other.y < box.y + box.height && box.y < other.y + other.height;
}

unsigned long StayAboveRule::WindowToStayAbove(const StackedWindow& box,
                                               const std::vector<StackedWindow>& over,
                                               Clock::time_point now) {
  for (auto window = over.rbegin(); window != over.rend(); ++window) {
    if (!CoversBox(*window, box)) continue;
    if (window->programWindow) return window->id;
    Row& row = rows_[window->id];
    if (!row.yielded && !GivesWay(row, now)) return window->id;
  }
  return 0;
}

bool StayAboveRule::GivesWay(Row& row, Clock::time_point now) {
  bool quick = row.covers > 0 && now - row.last <= kQuickRound;
  row.covers = quick ? row.covers + 1 : 1;
  row.last = now;
  // Covers at 0, 0.5, 0.9 and 1.2 s count 1 to 4, and the fourth yields; a gap over 1000 ms
  // restarts at 1.
  row.yielded = row.covers > kQuickRoundsBeforeYield;
  return row.yielded;
}
