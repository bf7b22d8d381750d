// What freeglut does not do for the program's window on X11. Window thread
// only, with the window's GL context current.
#pragma once

// The native id of the window freeglut has just created (its GL drawable).
unsigned long CurrentNativeWindow();

// Takes that window over from freeglut where it falls short: routes the window
// manager's close request to `onClose` and nowhere else (freeglut would destroy
// the window), and offers no maximize and no sizing border.
void AttachNativeWindow(void (*onClose)());

// Holds the window at width by height (minimum and maximum size hints).
void HoldWindowSize(int width, int height);
// Lifts that hold, so that the window manager can make the window full screen.
void ReleaseWindowSize();

