// The screen image the window shows, and the frames built from it.
#pragma once

#include <cstdint>

// Sets the three frame slots free (start-up, before any thread).
void InitFrameSlots();
// Replaces the screen image by a new one in `mode` (0: 80x25 text; 12: 640x480,
// 16 colours). Does nothing while an error is pending.
void SetScreenMode(int32_t mode);
// Fills the screen image with its background colour. Nothing while an error is pending.
void ClearScreen();
// One frame-building pass of the housekeeping thread.
void BuildFrame();
