/*
 * Runs the window thread: it opens the freeglut window, installs the callbacks, and on each
 * display callback takes the newest frame slot that BuildFrame has made ready, uploads its pixels
 * as a texture and draws it, then swaps buffers. Slots change hands through compare-exchange on
 * their `state`. The window side moves a ready slot to on-screen and frees any slot holding an
 * older frame, so BuildFrame always has somewhere to build. Textures are kept in a handle
 * registry, and an upload the driver refuses is retried padded to powers of two, then as mipmaps.
 * A five-step cycle picks windowed, stretched or letterboxed full screen, each with or without
 * smoothing.
 */
#include "app/window.h"

// GLEW must come before any other GL header.
#include <GL/glew.h>
#include <GL/freeglut.h>
#include <GL/glu.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/message_box.h"
#include "app/posix_process.h"
#include "app/run_flags.h"
#include "app/x11_keyboard.h"
#include "app/x11_window.h"

namespace {

constexpr int kInitialWidth = 640;
constexpr int kInitialHeight = 400;
constexpr unsigned kDisplayMode = GLUT_DOUBLE | GLUT_DEPTH | GLUT_MULTISAMPLE;
static_assert(kDisplayMode == 0x92, "double-buffered, depth, multisampling");

constexpr int kFirstRedrawMs = 8;
constexpr int kRedrawsPerSecond = 60;
constexpr int kRedrawSleepMs = 4;
// RequestRedraw sleeps 4 ms and then re-arms for 12 ms, so one cycle is about 16 ms, which is 1000
// / 60 rounded down.
constexpr int kRedrawIntervalMs = 1000 / kRedrawsPerSecond - kRedrawSleepMs;
static_assert(kRedrawIntervalMs == 12);

// Keeps texture coordinates inside the first and last texel.
constexpr float kTexelInset = 0.01f;

// ---- Window-thread data: touched by the window thread alone. ----
std::string programName = "taskconv";
// The lastBuiltSequence seen at the last draw; NothingNewToDraw compares against it to skip a
// draw.
int64_t lastDrawnSequence = 0;
int windowWidth = kInitialWidth;
int windowHeight = kInitialHeight;
// True from a reshape-to-frame request until HandleReshape reports the new size; while true,
// PlanWindowChange applies no full-screen request. It starts true because the first reshape
// callback is still to come.
bool reshapePending = true;
// Set by HandleReshape so the next draw goes through even when no new frame exists.
bool forceRedraw = false;
bool projectionStale = true;
bool framebufferObjects = false;
// Guard against DrawFrame being entered again while it is already running.
bool drawing = false;
FullScreenCycle fullScreen;
FramePlacement placement;
// A handle into `textures`, rebuilt whenever a newly picked slot is drawn.
int frameTexture = 0;  // 0: none yet
int barTexture = 0;
DisplayModeCheck displayModeCheck = nullptr;
BufferSwap bufferSwap = nullptr;

// ---- The texture registry: a handle is an index, 1 and above. ----
struct RegisteredTexture {
  bool used = false;
  GLuint name = 0;
  // The size actually uploaded: the padded size when padding was needed. Texture coordinates are
  // divided by it.
  int32_t storedWidth = 0;
  int32_t storedHeight = 0;
  bool linearOnly = false;  // built as mipmaps: always filtered linearly
};
// Handles are indexes into this vector, and handle 0 means "no texture".
std::vector<RegisteredTexture> textures(1);  // entry 0 is never handed out

// Reuses the lowest free entry, else appends. An append can move the vector, so references into
// `textures` must be taken after this call.
int AddTexture() {
  for (size_t handle = 1; handle < textures.size(); ++handle) {
    if (!textures[handle].used) {
      textures[handle] = RegisteredTexture{.used = true};
      return static_cast<int>(handle);
    }
  }
  textures.push_back(RegisteredTexture{.used = true});
  return static_cast<int>(textures.size() - 1);
}

const RegisteredTexture* FindTexture(int handle) {
  // Null for 0, negative, out-of-range or freed handles; DeleteTexture relies on this, so deleting
  // handle 0 does nothing.
  if (handle <= 0 || static_cast<size_t>(handle) >= textures.size()) return nullptr;
  return textures[handle].used ? &textures[handle] : nullptr;
}

void DeleteTexture(int handle) {
  if (FindTexture(handle) == nullptr) return;
  glDeleteTextures(1, &textures[handle].name);
  textures[handle] = RegisteredTexture{};
}

bool Upload(int32_t width, int32_t height, const uint32_t* pixels) {
  // On a little-endian host a 0xAARRGGBB word lies in memory as B, G, R, A, hence GL_BGRA. Only
  // this call's error is seen, because MakeFrameTexture clears the error state first.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  return glGetError() == GL_NO_ERROR;
}

// ---- Start-up helpers. ----

int DisplayModePossible() {
  // A check set by SetDisplayModeCheck replaces freeglut's query.
  return displayModeCheck != nullptr ? displayModeCheck() : glutGet(GLUT_DISPLAY_MODE_POSSIBLE);
}

// freeglut's own fatal errors. Its default handler calls exit(), whose static
// destructors pull libraries away from the worker threads; nothing is held
// back by now, so the process ends at once.
void EndOnFreeglutError(const char* format, va_list args) {
  std::fprintf(stderr, "freeglut (%s): ", programName.c_str());
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  EndProcess(1);
}

// ---- Drawing. ----

void SwapBuffers() {
  if (bufferSwap != nullptr) {
    bufferSwap();
  } else {
    glutSwapBuffers();
  }
}

// Maps window pixels to clip space, then flips y. A vertex y becomes windowHeight - y, so with
// height 400, y = 0 lands on the top edge and y = 400 on the bottom.
void SetUpProjection() {
  glViewport(0, 0, windowWidth, windowHeight);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glOrtho(0, windowWidth, 0, windowHeight, -1, 1);
  // (0, 0) is the window's top-left corner, as in the frame's rows.
  glScalef(1.0f, -1.0f, 1.0f);
  glTranslatef(0.0f, static_cast<float>(-windowHeight), 0.0f);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void SetFrameState() {
  glEnable(GL_TEXTURE_2D);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // White, with blending off, so the texture's colours reach the framebuffer unchanged.
  glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  glDisable(GL_BLEND);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glDisable(GL_CULL_FACE);
}

// One rectangle as two triangles, from (x0, y0) to (x1, y1) in window pixels,
// showing `width` by `height` texels of the texture.
void DrawTexturedRectangle(const RegisteredTexture& texture, int32_t width, int32_t height,
                           float x0, float y0, float x1, float y1, bool smooth) {
  glBindTexture(GL_TEXTURE_2D, texture.name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Mipmapped textures are never sampled with GL_NEAREST; other textures are sharp unless the
  // placement asks for smoothing.
  GLint filter = (smooth || texture.linearOnly) ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  float s0 = TextureStart(texture.storedWidth);
  float t0 = TextureStart(texture.storedHeight);
  // Only `width` by `height` texels of a padded texture are shown. For a 640-wide frame stored
  // 1024 wide, s runs from about 0.00001 to 639.99 / 1024.
  float s1 = TextureEnd(width, texture.storedWidth);
  float t1 = TextureEnd(height, texture.storedHeight);
  // Two triangles: (x0,y0)-(x1,y0)-(x1,y1) and (x0,y0)-(x1,y1)-(x0,y1).
  const GLfloat vertices[] = {x0, y0, x1, y0, x1, y1, x0, y0, x1, y1, x0, y1};
  const GLfloat coordinates[] = {s0, t0, s1, t0, s1, t1, s0, t0, s1, t1, s0, t1};
  glVertexPointer(2, GL_FLOAT, 0, vertices);
  glTexCoordPointer(2, GL_FLOAT, 0, coordinates);
  glDrawArrays(GL_TRIANGLES, 0, 6);
}

void DrawBar(float x0, float y0, float x1, float y1) {
  // A 1x1 black texture made on first use and reused for every bar until ResetWindowDrawing.
  if (barTexture == 0) {
    const uint32_t black = 0;
    barTexture = MakeFrameTexture(1, 1, &black);
  }
  const RegisteredTexture* bar = FindTexture(barTexture);
  if (bar != nullptr) DrawTexturedRectangle(*bar, 1, 1, x0, y0, x1, y1, false);
}

void DrawBars() {
  auto left = static_cast<float>(placement.left);
  auto top = static_cast<float>(placement.top);
  // The placement's right and bottom are inclusive, so +1 gives the exclusive edge. With left 96
  // and right 1823 in a 1920-wide window, the bars span 0..96 and 1824..1920.
  auto pastRight = static_cast<float>(placement.right + 1);
  auto pastBottom = static_cast<float>(placement.bottom + 1);
  auto width = static_cast<float>(windowWidth);
  auto height = static_cast<float>(windowHeight);
  if (placement.bars == Bars::kLeftAndRight) {
    DrawBar(0.0f, 0.0f, left, height);
    DrawBar(pastRight, 0.0f, width, height);
  } else if (placement.bars == Bars::kAboveAndBelow) {
    DrawBar(0.0f, 0.0f, width, top);
    DrawBar(0.0f, pastBottom, width, height);
  }
}

void DrawFrameTexture(const FrameSlot& slot) {
  if (frameTexture == 0) {
    ShowAlert("Invalid software_screen_hardware_frame!!");
    return;
  }
  const RegisteredTexture* texture = FindTexture(frameTexture);
  if (texture == nullptr) {
    ShowAlert("Invalid software_screen_hardware_frame!");
    return;
  }
  DrawTexturedRectangle(*texture, slot.width, slot.height, static_cast<float>(placement.left),
                        static_cast<float>(placement.top),
                        static_cast<float>(placement.right + 1),
                        static_cast<float>(placement.bottom + 1), placement.smooth);
  DrawBars();
}

void PlaceFrame(const FrameSlot& slot) {
  placement = ComputePlacement(slot.width, slot.height, windowWidth, windowHeight,
                               fullScreen.state, fullScreen.smoothing);
}

void ApplyWindowChange(WindowChange change, const FrameSlot& slot) {
  if (change == WindowChange::kReshapeToFrame) {
    // The hints first: a window manager refuses a size outside them.
    HoldWindowSize(slot.width, slot.height);
    glutReshapeWindow(slot.width, slot.height);
    glutPostRedisplay();
  } else if (change == WindowChange::kEnterFullScreen) {
    ReleaseWindowSize();
    glutFullScreen();
  }
}

bool NothingNewToDraw(const FramePick& pick, int64_t built) {
  return lastDrawnSequence == built && !pick.changed && fullScreen.request == -1 &&
         !forceRedraw;
}

// DrawFrame steps 2 to 12, under the guard.
void DrawNewestFrame() {
  // Taking the pick comes first, even when nothing is drawn, because it also frees slots holding
  // older frames.
  FramePick pick = TakeNewestFrame(frameSlots);
  if (pick.slot < 0) return;
  const FrameSlot& slot = frameSlots[pick.slot];
  // A draw happens only on a new pick, a new build, a pending full-screen request or a forced
  // redraw.
  if (NothingNewToDraw(pick, lastBuiltSequence.load(std::memory_order_acquire))) return;

  forceRedraw = false;
  // May reshape the window or enter full screen before the frame is placed, which uses the client
  // size currently known.
  ApplyWindowChange(PlanWindowChange(slot.width, slot.height, windowWidth, windowHeight,
                                     fullScreen, reshapePending),
                    slot);
  PlaceFrame(slot);
  if (projectionStale) {
    SetUpProjection();
    projectionStale = false;
  }
  // The frame goes into the window's own framebuffer.
  if (framebufferObjects) glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // A new frame replaces the texture outright. DeleteTexture ignores handle 0 on the first draw.
  if (pick.changed || frameTexture == 0) {
    DeleteTexture(frameTexture);
    frameTexture = MakeFrameTexture(slot.width, slot.height, slot.pixels.get());
  }
  SetFrameState();
  DrawFrameTexture(slot);

  lastDrawnSequence = lastBuiltSequence.load(std::memory_order_acquire);
  // While the run is held the window keeps the last image swapped in.
  if (!stopFlag.load()) {
    SwapBuffers();
  } else {
    // Held: the window keeps its last image, but the draw must still reach the
    // driver, or a renderer that queues until a swap grows for as long as the hold.
    glFlush();
  }
}

// A slot's state moves on the window side only from the state just seen:
// BuildFrame may take a ready slot at any moment, and then it is its own.
bool MoveSlot(FrameSlot& slot, int32_t from, int32_t to) {
  // On success the acquire half makes the pixels BuildFrame wrote before its release store visible
  // here.
  return slot.state.compare_exchange_strong(from, to, std::memory_order_acq_rel,
                                            std::memory_order_acquire);
}

// Returns the highest index in state 4, or -1 when none is on screen.
int HighestOnScreen(FrameSlot (&slots)[kFrameSlotCount]) {
  for (int i = kFrameSlotCount - 1; i >= 0; --i) {
    if (slots[i].state.load(std::memory_order_acquire) == kSlotOnScreen) return i;
  }
  return -1;
}

// Only sequences strictly above `floor` count. With floor 7 and ready slots at 6 and 9, slot 9 is
// picked; with only 6, the result is -1.
int NewestReadyAbove(FrameSlot (&slots)[kFrameSlotCount], int64_t floor) {
  int newest = -1;
  int64_t newestSequence = floor;
  for (int i = 0; i < kFrameSlotCount; ++i) {
    if (slots[i].state.load(std::memory_order_acquire) != kSlotReady) continue;
    int64_t sequence = slots[i].sequence.load(std::memory_order_acquire);
    if (sequence <= newestSequence) continue;
    newest = i;
    newestSequence = sequence;
  }
  return newest;
}

// Frees `slot` if it holds a frame older than the pick. A ready slot is
// claimed (put on screen) before its sequence is trusted: BuildFrame may retake
// it between a look at its state and a move, and then it holds a newer frame.
void FreeIfOlder(FrameSlot& slot, int32_t state, int64_t pickSequence) {
  // Losing the claim means BuildFrame has retaken the slot, so it is left alone.
  if (state == kSlotReady && !MoveSlot(slot, kSlotReady, kSlotOnScreen)) return;
  bool older = slot.sequence.load(std::memory_order_acquire) < pickSequence;
  // A claimed ready slot that turns out newer than the pick is put back to ready rather than
  // freed.
  slot.state.store(older ? kSlotFree : state, std::memory_order_release);
}

// The frame that was on screen goes first, so that BuildFrame finds a free
// slot while a ready one is briefly claimed.
void FreeOlderThan(FrameSlot (&slots)[kFrameSlotCount], int pick) {
  // Read after the pick was claimed, so BuildFrame can no longer change it.
  int64_t pickSequence = slots[pick].sequence.load(std::memory_order_acquire);
  for (int32_t state : {kSlotOnScreen, kSlotReady}) {
    for (int i = 0; i < kFrameSlotCount; ++i) {
      if (i == pick || slots[i].state.load(std::memory_order_acquire) != state) continue;
      FreeIfOlder(slots[i], state, pickSequence);
    }
  }
}

// Steps 0 to 4: windowed, state 1 sharp, state 1 smooth, state 2 sharp, state 2 smooth. In
// ComputePlacement state 1 fills the client area and state 2 keeps the frame's aspect with bars.
constexpr int kStepState[] = {0, 1, 1, 2, 2};
constexpr bool kStepSmoothing[] = {false, false, true, false, true};
constexpr int kCycleSteps = 5;

int CurrentCycleStep(const FullScreenCycle& cycle) {
  // A pending request counts before the current state. Example: state 1 with smoothing gives step
  // 2, and the next advance goes to step 3.
  int state = cycle.request != -1 ? cycle.request : cycle.state;
  if (state == 0) return 0;
  int smoothed = cycle.smoothing ? 1 : 0;
  return state == 1 ? 1 + smoothed : 3 + smoothed;
}

}  // namespace

// ---- Start-up steps 8 to 16. ----

int RunWindow(int argc, char** argv) {
  // Used as the prefix of freeglut's error lines.
  if (argc > 0 && argv[0] != nullptr) programName = argv[0];
  // glutInit takes its own options out of the word list; the caller keeps its words.
  std::vector<char*> words(argv, argv + argc);
  words.push_back(nullptr);
  int wordCount = argc;

  glutInitErrorFunc(EndOnFreeglutError);  // also covers glutInit's "failed to open display"
  glutInit(&wordCount, words.data());                                 // 8
  glutInitDisplayMode(kDisplayMode);                                  // 9
  glutInitWindowSize(kInitialWidth, kInitialHeight);                  // 10
  // Zero means the requested display mode is not available, and the process ends with code 1.
  if (DisplayModePossible() == 0) EndProcess(1);                      // 11
  glutCreateWindow("Untitled");                                       // 12
  windowHandle.store(CurrentNativeWindow());
  AttachNativeWindow(HandleWindowClose);
  HoldWindowSize(kInitialWidth, kInitialHeight);

  GLenum glewResult = glewInit();                                     // 13
  // A GLEW failure is only reported; the window goes on without the extension entry points.
  if (glewResult != GLEW_OK) {
    ShowAlert(reinterpret_cast<const char*>(glewGetErrorString(glewResult)));
  }
  framebufferObjects = glewIsSupported("GL_EXT_framebuffer_object");  // 14

  glutDisplayFunc(DrawFrame);                                         // 15
  // The first redraw comes after 8 ms; from then on RequestRedraw re-arms itself.
  glutTimerFunc(kFirstRedrawMs, RequestRedraw, 0);
  InstallKeyHandling();
  glutReshapeFunc(HandleReshape);

  glutMainLoop();                                                     // 16
  return 0;
}

void SetDisplayModeCheck(DisplayModeCheck check) { displayModeCheck = check; }

void SetBufferSwap(BufferSwap swap) { bufferSwap = swap; }

// Frees every registered GL texture and puts the window-thread data back to its start values.
void ResetWindowDrawing() {
  for (size_t handle = 1; handle < textures.size(); ++handle) {
    DeleteTexture(static_cast<int>(handle));
  }
  textures.resize(1);
  frameTexture = 0;
  barTexture = 0;
  lastDrawnSequence = 0;
  windowWidth = kInitialWidth;
  windowHeight = kInitialHeight;
  reshapePending = true;
  forceRedraw = false;
  projectionStale = true;
  fullScreen = FullScreenCycle{};
  placement = FramePlacement{};
}

void HandleWindowClose() { windowCloseFlag.store(true); }

// ---- Callbacks. ----

void DrawFrame() {
  // Nested calls return at once.
  if (drawing) return;
  drawing = true;
  DrawNewestFrame();
  drawing = false;
}

void RequestRedraw(int /*value*/) {
  glutPostRedisplay();
  // This sleep happens on the window thread, between posting a redisplay and re-arming the timer.
  std::this_thread::sleep_for(std::chrono::milliseconds(kRedrawSleepMs));
  glutTimerFunc(kRedrawIntervalMs, RequestRedraw, 0);
}

void HandleReshape(int width, int height) {
  windowWidth = width;
  windowHeight = height;
  // Clearing this lets PlanWindowChange apply a waiting full-screen request on the next draw.
  reshapePending = false;
  forceRedraw = true;
  projectionStale = true;
}

void CycleFullScreen() {
  AdvanceFullScreenCycle(fullScreen);
  // Asks BuildFrame for a new frame even when the image is unchanged, so a draw follows.
  forceNewFrame.store(true);
}

int MakeFrameTexture(int32_t width, int32_t height, const uint32_t* pixels) {
  int handle = AddTexture();
  RegisteredTexture& texture = textures[handle];
  glGenTextures(1, &texture.name);
  glBindTexture(GL_TEXTURE_2D, texture.name);
  // Clears any stale error so Upload's check reflects only its own glTexImage2D.
  glGetError();
  texture.storedWidth = width;
  texture.storedHeight = height;
  if (Upload(width, height, pixels)) return handle;

  // The driver refused the frame's size: retry with both sides padded up to powers of two.
  PaddedFrame padded = PadFrame(width, height, pixels);
  if (Upload(padded.width, padded.height, padded.pixels.data())) {
    texture.storedWidth = padded.width;
    texture.storedHeight = padded.height;
    return handle;
  }

  // Last resort: gluBuild2DMipmaps. The stored size stays the frame size, so the coordinates span
  // the whole texture. The handle is returned even when this fails.
  texture.linearOnly = true;
  GLint result = gluBuild2DMipmaps(GL_TEXTURE_2D, GL_RGBA, width, height, GL_BGRA,
                                   GL_UNSIGNED_BYTE, pixels);
  if (result != 0) {
    ShowAlert("gluBuild2DMipmaps failed");
    ShowAlertNumber(result);
  }
  return handle;
}

// ---- The logic behind the callbacks. ----

FramePick TakeNewestFrame(FrameSlot (&slots)[kFrameSlotCount]) {
  // Repeats only when BuildFrame retakes the chosen ready slot before it can be claimed.
  for (;;) {
    FramePick pick;
    pick.previousOnScreen = HighestOnScreen(slots);
    // The floor is the on-screen frame's sequence, so a ready frame older than the one already
    // shown is never picked.
    int64_t floor = pick.previousOnScreen < 0
                        ? 0
                        : slots[pick.previousOnScreen].sequence.load(std::memory_order_acquire);
    int ready = NewestReadyAbove(slots, floor);
    if (ready < 0) {
      // Nothing newer: the on-screen slot is drawn again with `changed` false, or -1 when nothing
      // has been shown yet.
      pick.slot = pick.previousOnScreen;
      return pick;
    }
    // Lost to BuildFrame retaking it: look again.
    if (!MoveSlot(slots[ready], kSlotReady, kSlotOnScreen)) continue;
    FreeOlderThan(slots, ready);
    pick.slot = ready;
    pick.changed = true;
    return pick;
  }
}

void AdvanceFullScreenCycle(FullScreenCycle& cycle) {
  // Example: from state 0 with no request (step 0) the next step is 1, so smoothing is off and the
  // request becomes 1. From step 4 the cycle wraps to 0, asking for windowed.
  int next = (CurrentCycleStep(cycle) + 1) % kCycleSteps;
  cycle.smoothing = kStepSmoothing[next];
  int state = kStepState[next];
  // A request for another state that is still waiting would now be stale.
  cycle.request = state != cycle.state ? state : -1;
}

WindowChange PlanWindowChange(int frameWidth, int frameHeight, int clientWidth,
                              int clientHeight, FullScreenCycle& cycle, bool& pending) {
  // While windowed with no request, every draw asks for a reshape until the client area equals the
  // frame size.
  bool windowed = cycle.state == 0 && cycle.request == -1;
  if (windowed && (frameWidth != clientWidth || frameHeight != clientHeight)) {
    pending = true;
    return WindowChange::kReshapeToFrame;
  }
  if (pending || cycle.request == -1) return WindowChange::kNone;

  WindowChange change = WindowChange::kNone;
  // Leaving full screen reshapes to the frame, and `pending` holds further requests until
  // HandleReshape. Entering full screen first lifts the size hints.
  if (cycle.request == 0 && cycle.state != 0) {
    pending = true;
    change = WindowChange::kReshapeToFrame;
  } else if (cycle.request != 0 && cycle.state == 0) {
    change = WindowChange::kEnterFullScreen;
  }
  // The request becomes the state here, even when no window change is needed (for example, from 1
  // to 2).
  cycle.state = cycle.request;
  cycle.request = -1;
  return change;
}

FramePlacement ComputePlacement(int frameWidth, int frameHeight, int clientWidth,
                                int clientHeight, int fullScreenState, bool smoothing) {
  FramePlacement place;
  place.right = clientWidth - 1;
  place.bottom = clientHeight - 1;
  // An exact fit fills the client area.
  if (frameWidth == clientWidth && frameHeight == clientHeight) return place;
  // Windowed: the frame sits at the top-left at its own size.
  if (fullScreenState == 0) {
    place.right = frameWidth - 1;
    place.bottom = frameHeight - 1;
    return place;
  }
  place.smooth = smoothing;
  float windowAspect = static_cast<float>(clientWidth) / static_cast<float>(clientHeight);
  float frameAspect = static_cast<float>(frameWidth) / static_cast<float>(frameHeight);
  // Example: client 1920x1080 (aspect 1.78) and frame 640x400 (1.6). The width is 1728, left is
  // 960 - 864 = 96 and right is 1823. Both scales come out as 2.7. State 1, or equal aspects,
  // stretches to the whole client area.
  if (fullScreenState == 2 && windowAspect > frameAspect) {
    int width = static_cast<int>(frameAspect * static_cast<float>(clientHeight));
    place.left = clientWidth / 2 - width / 2;
    place.right = place.left + width - 1;
    place.bars = Bars::kLeftAndRight;
  } else if (fullScreenState == 2 && windowAspect < frameAspect) {
    int height = static_cast<int>(static_cast<float>(clientWidth) / frameAspect);
    place.top = clientHeight / 2 - height / 2;
    place.bottom = place.top + height - 1;
    place.bars = Bars::kAboveAndBelow;
  }
  place.scaleX = static_cast<float>(place.right - place.left + 1) / static_cast<float>(frameWidth);
  place.scaleY = static_cast<float>(place.bottom - place.top + 1) / static_cast<float>(frameHeight);
  return place;
}

int32_t NextPowerOfTwo(int32_t value) {
  // 0, 1 and negative values give 1; otherwise the next power of two, for example 640 becomes 1024
  // and 400 becomes 512.
  if (value <= 1) return 1;
  return static_cast<int32_t>(std::bit_ceil(static_cast<uint32_t>(value)));
}

// Puts the frame at the top-left of a power-of-two buffer. Outside the frame the buffer is zero,
// except that the last column and last row are repeated once, so linear filtering at the frame's
// edge samples matching colours.
PaddedFrame PadFrame(int32_t width, int32_t height, const uint32_t* pixels) {
  PaddedFrame padded{NextPowerOfTwo(width), NextPowerOfTwo(height), {}};
  padded.pixels.resize(static_cast<size_t>(padded.width) * static_cast<size_t>(padded.height));
  bool widthGrew = padded.width > width;
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* source = pixels + static_cast<size_t>(y) * static_cast<size_t>(width);
    uint32_t* row = padded.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(padded.width);
    std::copy(source, source + width, row);
    if (widthGrew) row[width] = row[width - 1];
  }
  if (padded.height > height) {
    auto stride = static_cast<size_t>(padded.width);
    const uint32_t* last = padded.pixels.data() + static_cast<size_t>(height - 1) * stride;
    std::copy(last, last + width + (widthGrew ? 1 : 0), padded.pixels.data() + static_cast<size_t>(height) * stride);
  }
  return padded;
}

// Starts one hundredth of a texel inside the first texel, for example 0.01 / 512 for a texture
// stored 512 wide.
float TextureStart(int32_t storedSize) { return kTexelInset / static_cast<float>(storedSize); }

float TextureEnd(int32_t size, int32_t storedSize) {
  // Ends one hundredth of a texel before the end of texel size - 1. For 400 rows stored as 512,
  // that is 399.99 / 512.
  return (static_cast<float>(size - 1) + (1.0f - kTexelInset)) / static_cast<float>(storedSize);
}
