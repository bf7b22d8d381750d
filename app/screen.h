// The screen image the window shows, and the frames built from it on the
// housekeeping thread and taken by the window thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

// Frame slot states.
constexpr int32_t kSlotFree = 1;
constexpr int32_t kSlotBuilding = 2;
constexpr int32_t kSlotReady = 3;
constexpr int32_t kSlotOnScreen = 4;
constexpr int kFrameSlotCount = 3;

// One of the three records through which frames pass to the window. Only
// BuildFrame touches a slot in state 2; the window thread touches only slots in
// state 3 or 4. `pixels`, `width` and `height` are complete before `state`
// becomes 3 (release store), and the window thread loads `state` with acquire.
struct FrameSlot {
  std::atomic<int32_t> state{kSlotFree};
  std::atomic<int64_t> sequence{0};
  std::unique_ptr<uint32_t[]> pixels;  // 0xAARRGGBB, rows from the top, no padding
  int32_t width = 0;
  int32_t height = 0;
  int32_t capacity = 0;  // bytes allocated for pixels; grows, never shrinks
};

extern FrameSlot frameSlots[kFrameSlotCount];
// The sequence for the next slot taken (starts at 1).
extern std::atomic<int64_t> nextSequence;
// The sequence of the slot of the last finished build pass (release store after
// the slot's state).
extern std::atomic<int64_t> lastBuiltSequence;
// The pause handshake: 0 idle, 1 requested (SetScreenMode), 2 granted (BuildFrame).
// Sequentially consistent, like every flag of the run: the grant and the return
// to idle also order the screen image's replacement between the two threads.
extern std::atomic<int32_t> framePause;
// Make a new frame even if the image is unchanged (set by the window thread).
extern std::atomic<bool> forceNewFrame;
// The comparison copy holds the image of the last frame made. Cleared by
// SetScreenMode, set by BuildFrame.
extern std::atomic<bool> frameCompareValid;

// Sets the three frame slots free (start-up, before any thread).
void InitFrameSlots();
// Replaces the screen image by a new one in `mode` (0: 80x25 text; 12: 640x480,
// 16 colours). Does nothing while an error is pending.
void SetScreenMode(int32_t mode);
// Fills the screen image with its background colour. Nothing while an error is pending.
void ClearScreen();
// One frame-building pass of the housekeeping thread.
void BuildFrame();

// The mode of the screen image, -1 before the first SetScreenMode (tests).
int32_t CurrentScreenMode();
// The screen image's bytes: one colour number a pixel, or two bytes (character,
// attribute) a text cell; empty before the first SetScreenMode (tests).
std::span<uint8_t> ScreenImageBytes();
// Puts the screen image, the frame slots and the words above back to their
// state before the start-up (tests).
void ResetScreen();
