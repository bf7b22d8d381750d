// The program's window.
#pragma once

#include <cstdint>
#include <vector>

#include "app/screen.h"

// Start-up steps 8 to 16 on the first thread: freeglut, the window "Untitled",
// GLEW, the callbacks, the event loop. Ends the process with exit code 1 when
// no display mode is possible. Returns only if the event loop does (then 0).
int RunWindow(int argc, char** argv);

// Test seam for start-up step 11: answers in place of
// glutGet(GLUT_DISPLAY_MODE_POSSIBLE); nullptr, as in the program, asks freeglut.
using DisplayModeCheck = int (*)();
void SetDisplayModeCheck(DisplayModeCheck check);

// Test seam for DrawFrame's last step: called in place of glutSwapBuffers;
// nullptr, as in the program, swaps for real. Window thread only.
using BufferSwap = void (*)();
void SetBufferSwap(BufferSwap swap);

// Puts the drawing's window-thread data (sizes, full-screen cycle, textures,
// what was drawn last) back to its state before the window exists (tests).
void ResetWindowDrawing();

// The window's close was asked: only raises windowCloseFlag; the window stays.
void HandleWindowClose();

// freeglut callbacks, window thread only.
void DrawFrame();
void RequestRedraw(int value);
void HandleReshape(int width, int height);

// Steps the window through windowed, stretched, stretched and smoothed, aspect
// kept, aspect kept and smoothed (Alt+Enter). Window thread only.
void CycleFullScreen();

// Uploads a frame of 0xAARRGGBB words as a texture; returns its handle (1 and
// above), registered until DrawFrame deletes it. Window thread, context current.
int MakeFrameTexture(int32_t width, int32_t height, const uint32_t* pixels);

// ---- The logic behind the callbacks, kept free of GL so tests can run it. ----

// What DrawFrame takes from the frame slots: the slot to draw (-1: nothing to
// draw), the slot that was on screen before (-1: none) and whether the pick is
// a newer frame than that one.
struct FramePick {
  int slot = -1;
  int previousOnScreen = -1;
  bool changed = false;
};

// Picks the newest ready frame above the one on screen, or the one on screen
// again, and makes the window-side slot moves: the pick goes on screen, every
// older ready or on-screen slot becomes free (a ready frame so overtaken is
// dropped unseen). Safe against BuildFrame taking a ready slot meanwhile.
FramePick TakeNewestFrame(FrameSlot (&slots)[kFrameSlotCount]);

// The full-screen cycle: `state` 0 windowed, 1 stretched, 2 aspect kept;
// `request` the state asked for and not yet carried out, -1 for none.
struct FullScreenCycle {
  int state = 0;
  int request = -1;
  bool smoothing = false;
};

// CycleFullScreen's five steps on `cycle` (forceNewFrame aside).
void AdvanceFullScreenCycle(FullScreenCycle& cycle);

// What DrawFrame does to the window's size before it draws.
enum class WindowChange { kNone, kReshapeToFrame, kEnterFullScreen };

// DrawFrame steps 6 and 7: keeps a window at the frame's size and carries out a
// waiting full-screen request once no reshape is pending. Updates `cycle` and
// `pending` (the reshape-pending flag).
WindowChange PlanWindowChange(int frameWidth, int frameHeight, int clientWidth,
                              int clientHeight, FullScreenCycle& cycle, bool& pending);

enum class Bars { kNone, kLeftAndRight, kAboveAndBelow };

// Where the frame goes: an inclusive rectangle in window pixels from the
// top-left corner, its scale factors, the bars beside it, and smoothing.
struct FramePlacement {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  float scaleX = 1.0f;
  float scaleY = 1.0f;
  Bars bars = Bars::kNone;
  bool smooth = false;
};

// PlaceFrame's arithmetic for a frame in a window of the given client size.
FramePlacement ComputePlacement(int frameWidth, int frameHeight, int clientWidth,
                                int clientHeight, int fullScreenState, bool smoothing);

// A frame padded to power-of-two sides for a driver that refuses its own size:
// the image top-left, its last column and last row repeated once beside it.
struct PaddedFrame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
};

int32_t NextPowerOfTwo(int32_t value);
PaddedFrame PadFrame(int32_t width, int32_t height, const uint32_t* pixels);

// The far texture coordinate for `size` pixels of a texture stored `storedSize`
// wide: just inside the last pixel, so no neighbour is ever sampled.
float TextureEnd(int32_t size, int32_t storedSize);
// The near one, just inside the first pixel.
float TextureStart(int32_t storedSize);
