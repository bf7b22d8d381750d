#include "app/x11_init.h"

#include <X11/Xlib.h>

#include <cstdio>

#include "app/posix_process.h"
#include "app/x11_window.h"

namespace {

// Xlib's own handlers call exit(), which would run static destructors while the
// other threads still use what they destroy. End the same way, without them.
int EndOnProtocolError(Display* display, XErrorEvent* event) {
  // Requests that were on their way to the program's window when another
  // client destroyed it: the run ends through the close instead.
  if (IsErrorOfDestroyedWindow(display, event->resourceid, event->error_code)) return 0;
  char text[256] = {};
  XGetErrorText(display, event->error_code, text, sizeof text);
  std::fprintf(stderr, "X error: %s (request %d)\n", text, event->request_code);
  EndProcess(1);
}

int EndOnLostConnection(Display*) {
  std::fprintf(stderr, "X connection lost\n");
  EndProcess(1);
}

}  // namespace

void InitX11Threads() {
  XInitThreads();
  XSetErrorHandler(EndOnProtocolError);
  XSetIOErrorHandler(EndOnLostConnection);
}
