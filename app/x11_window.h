// What freeglut does not do for the program's window on X11. Window thread
// only, with the window's GL context current.
#pragma once

// The native id of the window freeglut has just created (its GL drawable).
unsigned long CurrentNativeWindow();

// Takes that window over from freeglut where it falls short: routes the window
// manager's close request to `onClose` and nowhere else (freeglut would destroy
// the window), as well as the window's destruction by another client (freeglut
// would go on without a window), and offers no maximize and no sizing border.
void AttachNativeWindow(void (*onClose)());

// Whether an X protocol error is no more than the echo of that destruction: on
// freeglut's connection, once the window's DestroyNotify has been read, an
// error that says its id is no window or drawable any more. Requests that
// freeglut, GL and the size hints had sent to the window meet it; the run then
// ends through `onClose`. Any thread (the process-wide error handler).
bool IsErrorOfDestroyedWindow(const void* connection, unsigned long resource, int errorCode);

// Holds the window at width by height (minimum and maximum size hints).
void HoldWindowSize(int width, int height);
// Lifts that hold, so that the window manager can make the window full screen.
void ReleaseWindowSize();

