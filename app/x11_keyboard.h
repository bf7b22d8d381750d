// Where the key handler's presses and releases come from on X11.
#pragma once

// Start-up, on the first thread before any worker thread: a press for each of
// left Shift, right Shift, left Ctrl, right Ctrl, left Alt and right Alt held
// now, then Caps Lock if its toggle is on, then Num Lock if on. Reports nothing
// when no display can be opened. Its connection stays open for the lock-key
// watch.
void ReportStartKeys();

// The lock-key watch, on every second pass of the housekeeping thread: Caps
// Lock and Num Lock toggles, read over a connection that only this thread uses
// (the start-up's, else one opened at the first call; without one the watch
// does nothing). Num Lock is whichever modifier the keyboard map binds it to
// now.
void WatchLockKeys();

// Window thread, right after the window exists with its GL context current:
// registers the freeglut keyboard and special-key callbacks (press and
// release) and catches Pause and Break, which freeglut never reports, from the
// window's own key events, those already waiting included, so that every key
// reaches the key handler once, in the order it was pressed. Which keys are
// Pause and Break follows every change of the keyboard map.
void InstallKeyHandling();
