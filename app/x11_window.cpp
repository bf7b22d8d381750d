#include "app/x11_window.h"

// The standard headers first: Xlibint.h defines min and max as macros.
#include <atomic>

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>
// After Xlibint.h, whose protocol types it uses.
#include <GL/glxproto.h>

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Everything below is used on the window thread only, except what the
// wire-to-event hooks read, which Xlib calls on that same thread while it reads
// freeglut's connection, and what the error check reads once windowDestroyed
// is set; all set before the hooks are installed.
Display* display = nullptr;
Window window = 0;
Atom wmProtocols = None;
Atom wmDeleteWindow = None;
int glxErrorBase = -1;  // -1: no GLX errors to expect
void (*closeHandler)() = nullptr;
WireToEvent previousClientMessage = nullptr;
WireToEvent previousDestroyNotify = nullptr;

// Set once the window's DestroyNotify has been read; read by the error check
// from any thread that meets an X error.
std::atomic<bool> windowDestroyed{false};

// _MOTIF_WM_HINTS: five longs (flags, functions, decorations, input mode, status).
constexpr long kMwmHintsFunctions = 1L << 0;
constexpr long kMwmHintsDecorations = 1L << 1;
constexpr long kMwmFuncMove = 1L << 2;
constexpr long kMwmFuncMinimize = 1L << 3;
constexpr long kMwmFuncClose = 1L << 5;
constexpr long kMwmDecorBorder = 1L << 1;
constexpr long kMwmDecorTitle = 1L << 3;
constexpr long kMwmDecorMenu = 1L << 4;
constexpr long kMwmDecorMinimize = 1L << 5;
constexpr int kMwmHintsLength = 5;

static_assert(ClientMessage < 64 && DestroyNotify < 64,
              "core event numbers fit Xlib's event table");

bool IsCloseRequest(const XEvent& event) {
  const XClientMessageEvent& message = event.xclient;
  return message.window == window && message.message_type == wmProtocols &&
         message.format == 32 && static_cast<Atom>(message.data.l[0]) == wmDeleteWindow;
}

// Xlib turns every ClientMessage that arrives on freeglut's connection into an
// event here, before freeglut can see it. freeglut destroys its window on
// WM_DELETE_WINDOW whatever its close option says, so that one message is
// swallowed and handed to the program instead. Runs with the display locked:
// it must make no Xlib call.
Bool FilterClientMessage(Display* dpy, XEvent* event, xEvent* wire) {
  Bool keep = previousClientMessage(dpy, event, wire);
  if (!keep || !IsCloseRequest(*event)) return keep;
  closeHandler();
  return False;
}

// Another client destroyed the window. The server sends the DestroyNotify
// before it takes any later request of ours, and Xlib reads it before it hands
// on the errors of those requests, so the error check knows of the destruction
// by then. freeglut ignores the event and stops drawing on the UnmapNotify
// before it, but goes on with its loop: the close ends the run. Runs with the
// display locked: it must make no Xlib call.
Bool WatchDestroyNotify(Display* dpy, XEvent* event, xEvent* wire) {
  Bool keep = previousDestroyNotify(dpy, event, wire);
  if (keep && event->xdestroywindow.window == window && !windowDestroyed.load()) {
    windowDestroyed.store(true);
    closeHandler();
  }
  return keep;
}

Bool IsQueuedCloseRequest(Display* /*dpy*/, XEvent* event, XPointer /*unused*/) {
  return event->type == ClientMessage && IsCloseRequest(*event);
}

void OfferNoMaximizeNoResize() {
  Atom motifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  long hints[kMwmHintsLength] = {
      kMwmHintsFunctions | kMwmHintsDecorations,
      kMwmFuncMove | kMwmFuncMinimize | kMwmFuncClose,
      kMwmDecorBorder | kMwmDecorTitle | kMwmDecorMenu | kMwmDecorMinimize,
      0,
      0,
  };
  XChangeProperty(display, window, motifHints, motifHints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), kMwmHintsLength);
}

// Rewrites the min and max size in WM_NORMAL_HINTS, keeping freeglut's other hints.
void SetSizeLimits(bool hold, int width, int height) {
  if (display == nullptr) return;
  XSizeHints* hints = XAllocSizeHints();
  if (hints == nullptr) return;
  long supplied = 0;
  if (!XGetWMNormalHints(display, window, hints, &supplied)) hints->flags = 0;
  hints->flags &= ~(PMinSize | PMaxSize);
  if (hold) {
    hints->flags |= PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
  }
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
}

}  // namespace

unsigned long CurrentNativeWindow() { return glXGetCurrentDrawable(); }

void AttachNativeWindow(void (*onClose)()) {
  display = glXGetCurrentDisplay();
  window = glXGetCurrentDrawable();
  if (display == nullptr || window == 0) return;
  wmProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
  wmDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  closeHandler = onClose;
  int glxEventBase = 0;
  if (!glXQueryExtension(display, &glxErrorBase, &glxEventBase)) glxErrorBase = -1;
  previousClientMessage = XESetWireToEvent(display, ClientMessage, FilterClientMessage);
  previousDestroyNotify = XESetWireToEvent(display, DestroyNotify, WatchDestroyNotify);
  // freeglut maps the window while it creates it, and the round trips since
  // then may have queued a close request before the hook was in place.
  XEvent queued;
  while (XCheckIfEvent(display, &queued, IsQueuedCloseRequest, nullptr)) closeHandler();
  OfferNoMaximizeNoResize();
  XFlush(display);
}

void HoldWindowSize(int width, int height) { SetSizeLimits(true, width, height); }

void ReleaseWindowSize() { SetSizeLimits(false, 0, 0); }

bool IsErrorOfDestroyedWindow(const void* connection, unsigned long resource, int errorCode) {
  // The id stays ours until our connection closes, so no other client's
  // window can go by it meanwhile.
  if (!windowDestroyed.load() || connection != display || resource != window) return false;
  return errorCode == BadWindow || errorCode == BadDrawable ||
         (glxErrorBase >= 0 && errorCode == glxErrorBase + GLXBadDrawable);
}
