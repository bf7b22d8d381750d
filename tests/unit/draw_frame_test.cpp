// DrawFrame while the run is held: frames go on being drawn, but the window
// keeps the last image swapped in until the hold ends. Runs with no display:
// the swap goes through the window's test seam, and with no GL context current
// the GL dispatch library makes every other GL call do nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/errors.h"
#include "app/message_box.h"
#include "app/run_flags.h"
#include "app/screen.h"
#include "app/window.h"

namespace {

int swaps = 0;
void CountSwap() { ++swaps; }

std::vector<std::string> boxes;
int RecordBox(const std::string& text, const std::string& title, uint32_t, unsigned long) {
  boxes.push_back(title + ": " + text);
  return kIdOk;
}

class DrawFrameHoldTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetRunFlags();
    pendingError = 0;
    ResetScreen();
    ResetWindowDrawing();
    swaps = 0;
    boxes.clear();
    SetBufferSwap(CountSwap);
    SetMessageBoxPresenter(RecordBox);
    // The window as created, at the start-up image's size: no draw asks freeglut
    // to resize it.
    HandleReshape(640, 400);
    SetScreenMode(0);
  }
  void TearDown() override {
    SetBufferSwap(nullptr);
    SetMessageBoxPresenter(nullptr);
    ResetWindowDrawing();
    ResetScreen();
    ResetRunFlags();
  }

  // One build pass of the housekeeping thread, then one draw of the window's.
  static void BuildAndDraw() {
    BuildFrame();
    DrawFrame();
  }

  // The sequence of the frame on screen, 0 for none.
  static int64_t OnScreen() {
    for (const FrameSlot& slot : frameSlots) {
      if (slot.state.load() == kSlotOnScreen) return slot.sequence.load();
    }
    return 0;
  }
};

TEST_F(DrawFrameHoldTest, HeldDrawsSwapNothingUntilTheHoldEnds) {
  BuildAndDraw();
  ASSERT_EQ(swaps, 1) << "the first frame must reach the window";

  stopFlag = true;
  ScreenImageBytes()[0] = 'A';  // a changed image: the next pass makes a new frame
  BuildAndDraw();
  EXPECT_EQ(OnScreen(), lastBuiltSequence.load()) << "the new frame is drawn while held";
  BuildAndDraw();  // unchanged: drawn once more
  EXPECT_EQ(swaps, 1) << "a held draw swapped its image in";

  stopFlag = false;
  BuildAndDraw();
  EXPECT_EQ(swaps, 2) << "the first draw after the hold must swap";
  EXPECT_TRUE(boxes.empty()) << boxes.front();
}

}  // namespace
