#include "app/x11_window.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Everything below is used on the window thread only, except what the
// wire-to-event hook reads, which Xlib calls on that same thread while it reads
// freeglut's connection; set before the hook is installed.
Display* display = nullptr;
Window window = 0;
Atom wmProtocols = None;
Atom wmDeleteWindow = None;
void (*closeHandler)() = nullptr;
WireToEvent previousClientMessage = nullptr;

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

static_assert(ClientMessage < 64, "core event numbers fit Xlib's event table");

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
  previousClientMessage = XESetWireToEvent(display, ClientMessage, FilterClientMessage);
  // freeglut maps the window while it creates it, and the round trips since
  // then may have queued a close request before the hook was in place.
  XEvent queued;
  while (XCheckIfEvent(display, &queued, IsQueuedCloseRequest, nullptr)) closeHandler();
  OfferNoMaximizeNoResize();
  XFlush(display);
}

void HoldWindowSize(int width, int height) { SetSizeLimits(true, width, height); }

void ReleaseWindowSize() { SetSizeLimits(false, 0, 0); }
