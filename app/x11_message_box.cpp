#include "app/x11_message_box.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrender.h>
#include <X11/keysym.h>
// Last, for XESetError: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

#include "app/box_title.h"
#include "app/message_box.h"
#include "app/x11_box_mapping.h"
#include "app/x11_box_stacking.h"

namespace {

static_assert(kMbOk == 0 && kMbYesNo == 4, "the button set is the low nibble of the style");
static_assert(sizeof(Window) == sizeof(unsigned long), "owner ids are X window ids");

constexpr uint32_t kButtonSetMask = 0xF;
constexpr int kNoAnswer = -1;

template <typename Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// Xft and Render keep their per-display state in process-wide lists, Xft's
// without a lock, and boxes may be shown from several threads at once: every
// Xft or Render call (and the closing of a display, which drops their
// entries) goes through this mutex.
std::mutex& XftMutex() {
  static std::mutex mutex;
  return mutex;
}

// A lost connection must end the box, not the process. Xlib's I/O error
// handler is process-wide, so ours hands every display but the box of the
// calling thread on to the handler it replaced.
thread_local Display* boxDisplay = nullptr;
std::atomic<XIOErrorHandler> previousIoErrorHandler{nullptr};

int OnIoError(Display* display) {
  XIOErrorHandler previous = previousIoErrorHandler.load();
  if (display == boxDisplay || previous == nullptr) return 0;
  return previous(display);
}

void OnConnectionLost(Display*, void* lost) { *static_cast<bool*>(lost) = true; }

// Protocol errors on the box's own connection (an owner that no longer exists,
// focus refused while the window manager has not mapped the frame yet, the
// teardown of a box that another client destroyed) make the request fail
// instead of reaching the process-wide error handler.
int SwallowProtocolError(Display*, xError*, XExtCodes*, int* returnCode) {
  *returnCode = 0;
  return 1;
}

void GuardConnection(Display* display, bool* lost) {
  static std::once_flag installed;
  std::call_once(installed, [] { previousIoErrorHandler = XSetIOErrorHandler(OnIoError); });
  XSetIOErrorExitHandler(display, OnConnectionLost, lost);
  XExtCodes* codes = XAddExtension(display);
  if (codes != nullptr) XESetError(display, codes->extension, SwallowProtocolError);
}

// On XCloseDisplay the newest extension closes first. Xft registers itself
// before it queries Render, so Render would close first, and Xft, freeing its
// cached glyphs afterwards, would register the display with Render anew: an
// entry that outlives the display and that a later connection at the same
// address takes for its own (with freed codes: a hung or broken connection).
// Asking for Render first makes Xft close first.
void RegisterRenderBeforeXft(Display* display) {
  std::lock_guard<std::mutex> lock(XftMutex());
  int eventBase = 0;
  int errorBase = 0;
  XRenderQueryExtension(display, &eventBase, &errorBase);
}

void CloseDisplay(Display* display) {
  std::lock_guard<std::mutex> lock(XftMutex());
  XCloseDisplay(display);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t cut = text.find('\n'); cut != std::string::npos; cut = text.find('\n', start)) {
    lines.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

struct Atoms {
  Atom wmProtocols;
  Atom wmDeleteWindow;
  Atom netWmName;
  Atom utf8String;
  Atom netWmWindowType;
  Atom netWmWindowTypeDialog;
  Atom netWmState;
  Atom netWmStateModal;
  Atom netWmStateAbove;
};

Atoms InternAtoms(Display* display) {
  char* names[] = {const_cast<char*>("WM_PROTOCOLS"),
                   const_cast<char*>("WM_DELETE_WINDOW"),
                   const_cast<char*>("_NET_WM_NAME"),
                   const_cast<char*>("UTF8_STRING"),
                   const_cast<char*>("_NET_WM_WINDOW_TYPE"),
                   const_cast<char*>("_NET_WM_WINDOW_TYPE_DIALOG"),
                   const_cast<char*>("_NET_WM_STATE"),
                   const_cast<char*>("_NET_WM_STATE_MODAL"),
                   const_cast<char*>("_NET_WM_STATE_ABOVE")};
  constexpr int kCount = sizeof(names) / sizeof(names[0]);
  static_assert(kCount * sizeof(Atom) == sizeof(Atoms), "one name per atom, in order");
  Atom atoms[kCount] = {};
  XInternAtoms(display, names, kCount, False, atoms);
  Atoms result;
  std::memcpy(&result, atoms, sizeof(result));
  return result;
}

// The box's font: Xft when fontconfig finds one, else a core X font.
class TextFace {
 public:
  bool Open(Display* display, int screen) {
    for (const char* name : {"sans-10", "DejaVu Sans-10"}) {
      xft_ = XftFontOpenName(display, screen, name);
      if (xft_ != nullptr) return true;
    }
    core_ = XLoadQueryFont(display, "fixed");
    return core_ != nullptr;
  }

  void Close(Display* display) {
    if (xft_ != nullptr) XftFontClose(display, xft_);
    if (core_ != nullptr) XFreeFont(display, core_);
    xft_ = nullptr;
    core_ = nullptr;
  }

  int Ascent() const { return xft_ != nullptr ? xft_->ascent : core_->ascent; }
  int Height() const {
    return xft_ != nullptr ? xft_->ascent + xft_->descent : core_->ascent + core_->descent;
  }

  // The width of a title as a window manager shows it.
  int Width(Display* display, const BoxTitle& title) const {
    if (xft_ == nullptr) return Width(display, title.latin1);
    XGlyphInfo extents;
    XftTextExtentsUtf8(display, xft_, reinterpret_cast<const FcChar8*>(title.utf8.data()),
                       static_cast<int>(title.utf8.size()), &extents);
    return extents.xOff;
  }

  // The width of Latin-1 text.
  int Width(Display* display, std::string_view text) const {
    if (xft_ == nullptr) return XTextWidth(core_, text.data(), static_cast<int>(text.size()));
    XGlyphInfo extents;
    XftTextExtents8(display, xft_, reinterpret_cast<const FcChar8*>(text.data()),
                    static_cast<int>(text.size()), &extents);
    return extents.xOff;
  }

  // `baseline` is the y of the text's baseline.
  void Draw(Display* display, XftDraw* draw, GC gc, const XftColor& colour, int x, int baseline,
            std::string_view text) const {
    int length = static_cast<int>(text.size());
    if (xft_ != nullptr) {
      XftDrawString8(draw, &colour, xft_, x, baseline,
                     reinterpret_cast<const FcChar8*>(text.data()), length);
      return;
    }
    XSetFont(display, gc, core_->fid);
    XSetForeground(display, gc, colour.pixel);
    XDrawString(display, XftDrawDrawable(draw), gc, x, baseline, text.data(), length);
  }

 private:
  XftFont* xft_ = nullptr;
  XFontStruct* core_ = nullptr;
};

enum Colour { kBody, kFooter, kText, kButtonFace, kButtonPressed, kButtonBorder, kFocus, kColours };

constexpr XRenderColor kPalette[kColours] = {
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},  // body
    {0xF0F0, 0xF0F0, 0xF0F0, 0xFFFF},  // footer
    {0x0000, 0x0000, 0x0000, 0xFFFF},  // text
    {0xE1E1, 0xE1E1, 0xE1E1, 0xFFFF},  // button face
    {0xCCCC, 0xE4E4, 0xF7F7, 0xFFFF},  // button pressed
    {0xADAD, 0xADAD, 0xADAD, 0xFFFF},  // button border
    {0x0000, 0x7878, 0xD7D7, 0xFFFF},  // focus mark
};

struct Button {
  const char* label;
  int answer;
  Window window = 0;
  XftDraw* draw = nullptr;
};

struct Layout {
  int width;
  int height;
  int margin;
  int lineHeight;
  int footerTop;
  int buttonWidth;
  int buttonHeight;
  int buttonGap;
};

// One box on one display connection: built, run until answered, torn down.
class Box {
 public:
  Box(Display* display, const std::string& text, uint32_t style, const bool* lost)
      : display_(display),
        lost_(lost),
        screen_(DefaultScreen(display)),
        lines_(SplitLines(text)),
        yesNo_((style & kButtonSetMask) == kMbYesNo),
        systemModal_((style & kMbSystemModal) != 0) {
    if (yesNo_) {
      buttons_ = {{"Yes", kIdYes}, {"No", kIdNo}};
    } else {
      buttons_ = {{"OK", kIdOk}};
    }
  }

  ~Box() { Release(); }
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // False when the box cannot be made (no font, or no memory for its parts).
  bool Create(const std::string& titleBytes, Window owner) {
    const BoxTitle title = BoxTitleOf(titleBytes);
    if (!CreateDrawn(title, owner)) return false;
    Atoms atoms = InternAtoms(display_);
    SetHints(title, owner, atoms);
    std::vector<Atom> states;
    if (systemModal_) states = {atoms.netWmStateModal, atoms.netWmStateAbove};
    mapping_.emplace(display_, window_, std::move(states));
    if (systemModal_) {
      stacking_.emplace(display_, window_, owner, atoms.netWmState, atoms.netWmStateAbove);
    }
    // The key map is loaded at the first key looked up; now, while there is
    // memory for it (other threads may take what is left before a key comes).
    XKeysymToKeycode(display_, XK_Return);
    return true;
  }

  // Returns the answer, or 0 once the connection is lost or another client
  // destroyed the box: a box that is gone can never be answered.
  int Run() {
    XMapRaised(display_, window_);
    for (Button& button : buttons_) XMapWindow(display_, button.window);
    int fd = ConnectionNumber(display_);
    while (answer_ == kNoAnswer && !*lost_ && !mapping_->Destroyed()) {
      if (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        Handle(event);
      } else if (!*lost_ && !WaitForInput(fd)) {
        return 0;
      }
    }
    return *lost_ || answer_ == kNoAnswer ? 0 : answer_;
  }

 private:
  // Sleeps until the server sends something; false when the connection broke.
  static bool WaitForInput(int fd) {
    pollfd watch = {fd, POLLIN, 0};
    if (RetryOnEintr([&] { return poll(&watch, 1, -1); }) < 0) return false;
    return (watch.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
  }

  // Everything that Xft or Render draws with, under their mutex. Allocates no
  // memory of its own under the mutex: running out there would come back to
  // a box on this thread, which needs the mutex too.
  bool CreateDrawn(const BoxTitle& title, Window owner) {
    std::lock_guard<std::mutex> lock(XftMutex());
    if (!face_.Open(display_, screen_)) return false;
    AllocateColours();
    layout_ = MeasureLayout(title);
    return CreateWindows(owner);
  }

  void AllocateColours() {
    Visual* visual = DefaultVisual(display_, screen_);
    Colormap colormap = DefaultColormap(display_, screen_);
    for (int i = 0; i < kColours; ++i) {
      allocated_[i] = XftColorAllocValue(display_, visual, colormap, &kPalette[i], &colours_[i]);
    }
  }

  Layout MeasureLayout(const BoxTitle& title) const {
    Layout layout;
    layout.lineHeight = face_.Height() + 2;
    layout.margin = layout.lineHeight;
    layout.buttonGap = layout.lineHeight / 2 + 2;
    layout.buttonHeight = layout.lineHeight + 10;
    int widest = 0;
    for (const Button& button : buttons_) widest = std::max(widest, face_.Width(display_, button.label));
    layout.buttonWidth = std::max(5 * layout.lineHeight, widest + 2 * layout.lineHeight);
    int count = static_cast<int>(buttons_.size());
    int buttonsWidth = count * layout.buttonWidth + (count - 1) * layout.buttonGap;
    int textWidth = 0;
    for (const std::string& line : lines_) textWidth = std::max(textWidth, face_.Width(display_, line));
    // Wide enough for a window manager to show the whole title beside its buttons.
    int titleWidth = face_.Width(display_, title) + 6 * layout.lineHeight;
    int contentWidth = std::max({textWidth, buttonsWidth, titleWidth, 12 * layout.lineHeight});
    layout.footerTop = 2 * layout.margin + static_cast<int>(lines_.size()) * layout.lineHeight;
    layout.width = std::min(contentWidth + 2 * layout.margin, DisplayWidth(display_, screen_));
    layout.height = std::min(layout.footerTop + layout.buttonHeight + layout.margin * 3 / 2,
                             DisplayHeight(display_, screen_));
    return layout;
  }

  // Centre of the owner in root coordinates, or of the screen when there is none.
  void CentreOf(Window owner, int* x, int* y) const {
    Window root = RootWindow(display_, screen_);
    *x = DisplayWidth(display_, screen_) / 2;
    *y = DisplayHeight(display_, screen_) / 2;
    XWindowAttributes attributes;
    if (owner == 0 || XGetWindowAttributes(display_, owner, &attributes) == 0) return;
    int left = 0;
    int top = 0;
    Window child;
    if (!XTranslateCoordinates(display_, owner, root, 0, 0, &left, &top, &child)) return;
    *x = left + attributes.width / 2;
    *y = top + attributes.height / 2;
  }

  // False when Xlib or Xft had no memory for the box's graphics context or
  // drawables.
  bool CreateWindows(Window owner) {
    int centreX = 0;
    int centreY = 0;
    CentreOf(owner, &centreX, &centreY);
    x_ = std::clamp(centreX - layout_.width / 2, 0, DisplayWidth(display_, screen_) - layout_.width);
    y_ = std::clamp(centreY - layout_.height / 2, 0,
                    DisplayHeight(display_, screen_) - layout_.height);
    Window root = RootWindow(display_, screen_);
    window_ = XCreateSimpleWindow(display_, root, x_, y_, layout_.width, layout_.height, 0, 0,
                                  colours_[kBody].pixel);
    long events = ExposureMask | KeyPressMask | BoxMapping::kBoxEvents;
    if (systemModal_) events |= BoxStacking::kBoxEvents;  // to come back when covered
    XSelectInput(display_, window_, events);
    gc_ = XCreateGC(display_, window_, 0, nullptr);
    Visual* visual = DefaultVisual(display_, screen_);
    Colormap colormap = DefaultColormap(display_, screen_);
    draw_ = XftDrawCreate(display_, window_, visual, colormap);
    int count = static_cast<int>(buttons_.size());
    int left = layout_.width - layout_.margin - count * layout_.buttonWidth -
               (count - 1) * layout_.buttonGap;
    int top = layout_.footerTop + layout_.margin * 3 / 4;
    for (Button& button : buttons_) {
      button.window = XCreateSimpleWindow(display_, window_, left, top, layout_.buttonWidth,
                                          layout_.buttonHeight, 0, 0, colours_[kButtonFace].pixel);
      XSelectInput(display_, button.window, ExposureMask | ButtonPressMask | ButtonReleaseMask);
      // Named so that a person (or a test) can find each button in the window tree.
      XStoreName(display_, button.window, button.label);
      button.draw = XftDrawCreate(display_, button.window, visual, colormap);
      if (button.draw == nullptr) return false;
      left += layout_.buttonWidth + layout_.buttonGap;
    }
    return gc_ != nullptr && draw_ != nullptr;
  }

  void SetHints(const BoxTitle& title, Window owner, const Atoms& atoms) {
    XChangeProperty(display_, window_, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.latin1.data()),
                    static_cast<int>(title.latin1.size()));
    XChangeProperty(display_, window_, atoms.netWmName, atoms.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.utf8.data()),
                    static_cast<int>(title.utf8.size()));
    if (owner != 0) XSetTransientForHint(display_, window_, owner);
    XChangeProperty(display_, window_, atoms.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&atoms.netWmWindowTypeDialog), 1);
    wmProtocols_ = atoms.wmProtocols;
    wmDeleteWindow_ = atoms.wmDeleteWindow;
    XSetWMProtocols(display_, window_, &wmDeleteWindow_, 1);
    SetSizeHints();
  }

  void SetSizeHints() {
    XSizeHints* size = XAllocSizeHints();
    if (size != nullptr) {
      size->flags = PPosition | PSize | PMinSize | PMaxSize;
      size->x = x_;
      size->y = y_;
      size->width = size->min_width = size->max_width = layout_.width;
      size->height = size->min_height = size->max_height = layout_.height;
      XSetWMNormalHints(display_, window_, size);
      XFree(size);
    }
    XWMHints* wm = XAllocWMHints();
    if (wm != nullptr) {
      wm->flags = InputHint | StateHint;
      wm->input = True;
      wm->initial_state = NormalState;
      XSetWMHints(display_, window_, wm);
      XFree(wm);
    }
  }

  void Handle(const XEvent& event) {
    if (stacking_ && stacking_->Handle(event)) return;
    if (mapping_->Handle(event)) {
      if (mapping_->TakeMappedAgain()) focusTaken_ = false;
      return;
    }
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) Paint(event.xexpose.window);
        break;
      case KeyPress: HandleKey(event.xkey); break;
      case ButtonPress: HandlePress(event.xbutton); break;
      case ButtonRelease: HandleRelease(event.xbutton); break;
      case ClientMessage: HandleClientMessage(event.xclient); break;
      default: break;
    }
  }

  // Without a window manager nobody else gives the box the keyboard. It takes
  // it at its first Expose, when it is surely viewable (a window manager may
  // map its frame after the box itself), and again at the first after it
  // mapped itself again, and only then: a keyboard put elsewhere meanwhile
  // stays there.
  void TakeFocus() { XSetInputFocus(display_, window_, RevertToParent, CurrentTime); }

  void HandleKey(XKeyEvent key) {
    KeySym symbol = XLookupKeysym(&key, 0);
    bool shift = (key.state & ShiftMask) != 0;
    switch (symbol) {
      case XK_y:
      case XK_Y:
        if (yesNo_) answer_ = kIdYes;
        break;
      case XK_n:
      case XK_N:
        if (yesNo_) answer_ = kIdNo;
        break;
      case XK_Return:
      case XK_KP_Enter:
        // Alt+Return is the program window's full-screen key, never an answer.
        if ((key.state & Mod1Mask) == 0) answer_ = buttons_[focused_].answer;
        break;
      case XK_space: answer_ = buttons_[focused_].answer; break;
      case XK_Escape:
        if (!yesNo_) answer_ = kIdOk;  // a Yes/No box has no cancel
        break;
      case XK_Tab: MoveFocus(shift ? -1 : 1); break;
      case XK_ISO_Left_Tab:
      case XK_Left: MoveFocus(-1); break;
      case XK_Right: MoveFocus(1); break;
      default: break;
    }
  }

  void MoveFocus(int step) {
    int count = static_cast<int>(buttons_.size());
    focused_ = (focused_ + step + count) % count;
    PaintButtons();
  }

  int ButtonOf(Window window) const {
    for (size_t i = 0; i < buttons_.size(); ++i) {
      if (buttons_[i].window == window) return static_cast<int>(i);
    }
    return -1;
  }

  void HandlePress(const XButtonEvent& press) {
    int index = ButtonOf(press.window);
    if (press.button != Button1 || index < 0) return;
    pressed_ = index;
    focused_ = index;
    PaintButtons();
  }

  // The implicit grab sends the release to the pressed button's window; it
  // counts only when the pointer is still over that button.
  void HandleRelease(const XButtonEvent& release) {
    if (release.button != Button1 || pressed_ < 0) return;
    bool inside = release.window == buttons_[pressed_].window && release.x >= 0 &&
                  release.y >= 0 && release.x < layout_.buttonWidth &&
                  release.y < layout_.buttonHeight;
    if (inside) answer_ = buttons_[pressed_].answer;
    pressed_ = -1;
    PaintButtons();
  }

  // Closing a one-button box chooses its button; a Yes/No box must be answered.
  void HandleClientMessage(const XClientMessageEvent& message) {
    bool closeRequest = message.message_type == wmProtocols_ && message.format == 32 &&
                        static_cast<Atom>(message.data.l[0]) == wmDeleteWindow_;
    if (closeRequest && !yesNo_) answer_ = kIdOk;
  }

  void Paint(Window window) {
    if (window == window_) {
      if (!focusTaken_) TakeFocus();
      focusTaken_ = true;
      PaintBody();
      return;
    }
    int index = ButtonOf(window);
    if (index >= 0) PaintButton(index);
  }

  void PaintBody() {
    std::lock_guard<std::mutex> lock(XftMutex());
    XSetForeground(display_, gc_, colours_[kFooter].pixel);
    XFillRectangle(display_, window_, gc_, 0, layout_.footerTop, layout_.width,
                   layout_.height - layout_.footerTop);
    XSetForeground(display_, gc_, colours_[kButtonBorder].pixel);
    XDrawLine(display_, window_, gc_, 0, layout_.footerTop, layout_.width, layout_.footerTop);
    int baseline = layout_.margin + face_.Ascent();
    for (const std::string& line : lines_) {
      face_.Draw(display_, draw_, gc_, colours_[kText], layout_.margin, baseline, line);
      baseline += layout_.lineHeight;
    }
  }

  void PaintButtons() {
    for (size_t i = 0; i < buttons_.size(); ++i) PaintButton(static_cast<int>(i));
  }

  void PaintButton(int index) {
    std::lock_guard<std::mutex> lock(XftMutex());
    const Button& button = buttons_[index];
    int width = layout_.buttonWidth;
    int height = layout_.buttonHeight;
    bool focused = index == focused_;
    XSetLineAttributes(display_, gc_, 1, LineSolid, CapButt, JoinMiter);
    XSetForeground(display_, gc_, colours_[index == pressed_ ? kButtonPressed : kButtonFace].pixel);
    XFillRectangle(display_, button.window, gc_, 0, 0, width, height);
    XSetForeground(display_, gc_, colours_[focused ? kFocus : kButtonBorder].pixel);
    XDrawRectangle(display_, button.window, gc_, 0, 0, width - 1, height - 1);
    if (focused) {
      XDrawRectangle(display_, button.window, gc_, 1, 1, width - 3, height - 3);
      // The dotted ring inside the border marks the button that Return chooses.
      XSetForeground(display_, gc_, colours_[kText].pixel);
      XSetLineAttributes(display_, gc_, 1, LineOnOffDash, CapButt, JoinMiter);
      XDrawRectangle(display_, button.window, gc_, 4, 4, width - 9, height - 9);
      XSetLineAttributes(display_, gc_, 1, LineSolid, CapButt, JoinMiter);
    }
    int labelX = (width - face_.Width(display_, button.label)) / 2;
    int baseline = (height - face_.Height()) / 2 + face_.Ascent();
    face_.Draw(display_, button.draw, gc_, colours_[kText], labelX, baseline, button.label);
  }

  void Release() {
    std::lock_guard<std::mutex> lock(XftMutex());
    for (Button& button : buttons_) {
      if (button.draw != nullptr) XftDrawDestroy(button.draw);
    }
    if (draw_ != nullptr) XftDrawDestroy(draw_);
    if (gc_ != nullptr) XFreeGC(display_, gc_);
    if (window_ != 0) XDestroyWindow(display_, window_);  // and the buttons with it
    Visual* visual = DefaultVisual(display_, screen_);
    Colormap colormap = DefaultColormap(display_, screen_);
    for (int i = 0; i < kColours; ++i) {
      if (allocated_[i]) XftColorFree(display_, visual, colormap, &colours_[i]);
    }
    face_.Close(display_);
  }

  Display* display_;
  const bool* lost_;  // set by Xlib's exit handler when the connection breaks
  int screen_;
  std::vector<std::string> lines_;
  bool yesNo_;
  bool systemModal_;
  std::vector<Button> buttons_;
  TextFace face_;
  XftColor colours_[kColours] = {};
  bool allocated_[kColours] = {};
  Layout layout_ = {};
  int x_ = 0;
  int y_ = 0;
  Window window_ = 0;
  GC gc_ = nullptr;
  XftDraw* draw_ = nullptr;
  Atom wmProtocols_ = 0;
  Atom wmDeleteWindow_ = 0;
  int focused_ = 0;
  int pressed_ = -1;
  bool focusTaken_ = false;
  std::optional<BoxMapping> mapping_;    // from Create on
  std::optional<BoxStacking> stacking_;  // system-modal boxes only
  int answer_ = kNoAnswer;
};

int ShowOnDisplay(Display* display, const std::string& text, const std::string& title,
                  uint32_t style, Window owner, const bool* lost) {
  Box box(display, text, style, lost);
  if (!box.Create(title, owner)) return 0;
  return box.Run();
}

}  // namespace

int ShowX11MessageBox(const std::string& text, const std::string& title, uint32_t style,
                      unsigned long owner) {
  // Each box its own connection, used on this thread only and closed on return.
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 0;
  bool lost = false;  // outlives the connection: closing it may still report the loss
  boxDisplay = display;
  GuardConnection(display, &lost);
  RegisterRenderBeforeXft(display);
  int answer = ShowOnDisplay(display, text, title, style, owner, &lost);
  CloseDisplay(display);
  boxDisplay = nullptr;
  return answer;
}
