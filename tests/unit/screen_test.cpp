/*
 * Tests the screen module on the converter's side (SetScreenMode, ClearScreen) and on the frame
 * builder's side (BuildFrame), with the image bytes, the frame slots and the run flags as shared
 * globals. A mode change made after framesStarted is set goes through a handshake. The converter
 * sets framePause to 1 and waits, a BuildFrame pass grants it by setting 2 instead of building,
 * and the change then returns framePause to 0. Each BuildFrame pass takes the next sequence number
 * and a slot, and turns the image into opaque 32-bit pixels only when the image changed or a new
 * frame is due. Every test resets that global state on entry and on exit, and message boxes are
 * collected in alerts instead of being shown.
 */
#include "app/screen.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/errors.h"
#include "app/message_box.h"
#include "app/run_flags.h"
#include "tests/unit/test_support.h"

namespace {

using test_support::CaseName;

// Frame pixel value wherever the image is black: palette index 0, or a text cell whose background
// is black.
constexpr uint32_t kBlack = 0xFF000000;
// Mode 12 image size: one byte per pixel, 640 x 480 = 307200 bytes.
constexpr size_t kPixelCount = 640 * 480;
// Text mode has 80 columns by 25 rows, and each cell is two bytes (character, then attribute), so
// the image is 4000 bytes.
constexpr size_t kCellCount = 80 * 25;

// Each message box shown during the current test, as "title: text". It is cleared by Reset.
std::vector<std::string> alerts;

// Installed as the message box presenter in SetUp. Answering OK lets the code that raised the
// alert carry on without any window.
int RecordBox(const std::string& text, const std::string& title, uint32_t, unsigned long) {
  alerts.push_back(title + ": " + text);
  return kIdOk;
}

// Polls until `done` holds; the bound only catches a hang.
bool WaitUntil(const std::function<bool()>& done) {
  // The ten seconds only bound a failure. A passing wait ends as soon as done() holds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Runs one call on a converter thread of its own. Should the call hang in the
// pause wait, the end of the run frees it so that the test fails instead.
class ConverterThread {
 public:
  // The thread starts inside the initializer, so done_ has to be declared before thread_ to exist
  // before the thread can store to it.
  explicit ConverterThread(void (*body)())
      : thread_([this, body] {
          body();
          done_.store(true);
        }) {}
  ~ConverterThread() {
    // A body still running here is stuck in the pause wait. Setting exitFlag releases it so that
    // join returns and the test reports a failure instead of hanging.
    if (!done_.load()) exitFlag.store(true);
    thread_.join();
  }
  bool Running() const { return !done_.load(); }
  bool Finishes() const {
    return WaitUntil([this] { return done_.load(); });
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The screen state, run flags and pendingError are process-wide, so each test starts from the
    // same state and leaves none behind for the next.
    Reset();
    SetMessageBoxPresenter(RecordBox);
  }
  void TearDown() override {
    SetMessageBoxPresenter(nullptr);
    Reset();
  }
  static void Reset() {
    ResetRunFlags();
    pendingError = 0;
    ResetScreen();
    alerts.clear();
  }
  // The start-up's mode, then the converter's.
  static void EnterMode12() {
    SetScreenMode(0);
    SetScreenMode(12);
  }
  // Row-major, one byte per pixel, valid only in mode 12. For example (639, 479) gives 479 * 640 +
  // 639 = 307199, the last byte.
  static uint8_t& Pixel(int x, int y) { return ScreenImageBytes()[size_t(y) * 640 + size_t(x)]; }
};

// ---- SetScreenMode and ClearScreen ----

TEST_F(ScreenTest, StartUpModeZeroIsBlankTextAndDoesNotWait) {
  // Run on its own thread so that an unexpected pause wait shows up as a failed Finishes rather
  // than a hung test.
  ConverterThread startUp([] { SetScreenMode(0); });
  ASSERT_TRUE(startUp.Finishes());
  EXPECT_EQ(CurrentScreenMode(), 0);
  EXPECT_EQ(framePause.load(), 0);
  std::span<uint8_t> cells = ScreenImageBytes();
  ASSERT_EQ(cells.size(), kCellCount * 2);
  // Every cell must hold a space (32) with attribute 7.
  for (size_t i = 0; i < cells.size(); i += 2) {
    ASSERT_EQ(cells[i], 32) << "cell " << i / 2;
    ASSERT_EQ(cells[i + 1], 7) << "cell " << i / 2;
  }
}

TEST_F(ScreenTest, SameModeAgainAsksNoPauseAndKeepsThePixels) {
  EnterMode12();
  ASSERT_EQ(ScreenImageBytes().size(), kPixelCount);
  Pixel(100, 200) = 9;
  framesStarted.store(true);  // no frame builder runs: a pause request would hang
  // Asking for the mode already in force must return at once: no pause, no clear, no error.
  ConverterThread converter([] { SetScreenMode(12); });
  ASSERT_TRUE(converter.Finishes());
  EXPECT_EQ(framePause.load(), 0);
  EXPECT_EQ(Pixel(100, 200), 9);
  EXPECT_EQ(pendingError, 0);
}

struct RefusedModeCase {
  const char* name;
  int32_t mode;
};

void PrintTo(const RefusedModeCase& c, std::ostream* out) { *out << c.name; }

class RefusedModeTest : public ScreenTest, public ::testing::WithParamInterface<RefusedModeCase> {};

// A refused mode records error 5 and raises eventFlag, while the mode and the image stay as they
// were.
TEST_P(RefusedModeTest, RecordsError5AndLeavesTheImage) {
  EnterMode12();
  Pixel(3, 4) = 12;
  SetScreenMode(GetParam().mode);
  EXPECT_EQ(pendingError, 5);
  EXPECT_TRUE(eventFlag.load());
  EXPECT_EQ(CurrentScreenMode(), 12);
  EXPECT_EQ(Pixel(3, 4), 12);
}

const RefusedModeCase kRefusedModes[] = {
    {"Three", 3},
    {"Four", 4},
    {"Five", 5},
    {"Six", 6},
    {"Fourteen", 14},
    // Not built by this program, so refused the same way.
    {"Thirteen", 13},
    {"Negative", -1},
};
INSTANTIATE_TEST_SUITE_P(Screen, RefusedModeTest, ::testing::ValuesIn(kRefusedModes), CaseName());

struct PendingErrorCase {
  const char* name;
  void (*run)();
};

void PrintTo(const PendingErrorCase& c, std::ostream* out) { *out << c.name; }

class PendingErrorScreenTest : public ScreenTest,
                               public ::testing::WithParamInterface<PendingErrorCase> {};

// While an error is pending (62 here), each screen call returns without acting: the error stays,
// no event is flagged, and the mode and pixels are unchanged.
TEST_P(PendingErrorScreenTest, DoesNothingAndRecordsNothing) {
  EnterMode12();
  Pixel(639, 479) = 4;
  pendingError = 62;
  GetParam().run();
  EXPECT_EQ(pendingError, 62);
  EXPECT_FALSE(eventFlag.load());
  EXPECT_EQ(CurrentScreenMode(), 12);
  EXPECT_EQ(Pixel(639, 479), 4);
}

const PendingErrorCase kPendingErrorCases[] = {
    {"SetScreenModeZero", [] { SetScreenMode(0); }},
    {"SetScreenModeRefused", [] { SetScreenMode(3); }},
    {"ClearScreen", [] { ClearScreen(); }},
};
INSTANTIATE_TEST_SUITE_P(Screen, PendingErrorScreenTest, ::testing::ValuesIn(kPendingErrorCases),
                         CaseName());

TEST_F(ScreenTest, ClearScreenFillsTheImageWithItsBackground) {
  SetScreenMode(0);
  ScreenImageBytes()[0] = 'A';
  // Index 3999 is the attribute byte of the last cell.
  ScreenImageBytes()[kCellCount * 2 - 1] = 0x1E;
  ClearScreen();
  EXPECT_EQ(ScreenImageBytes()[0], 32);
  EXPECT_EQ(ScreenImageBytes()[kCellCount * 2 - 1], 7);

  SetScreenMode(12);
  Pixel(0, 0) = 15;
  Pixel(320, 240) = 7;
  Pixel(639, 479) = 1;
  ClearScreen();
  // In mode 12 the background is palette index 0 in every byte.
  for (uint8_t pixel : ScreenImageBytes()) ASSERT_EQ(pixel, 0);
}

// ---- The pause handshake ----

TEST_F(ScreenTest, ModeChangeWaitsForTheGrantOfABuildPass) {
  SetScreenMode(0);
  framesStarted.store(true);
  ConverterThread converter([] { SetScreenMode(12); });
  // framePause at 1 means the converter has asked and is waiting. The mode is still 0 until a pass
  // grants the pause.
  ASSERT_TRUE(WaitUntil([] { return framePause.load() == 1; }));
  EXPECT_TRUE(converter.Running());
  EXPECT_EQ(CurrentScreenMode(), 0);

  BuildFrame();  // the housekeeping pass that grants the pause
  ASSERT_TRUE(converter.Finishes());
  EXPECT_EQ(CurrentScreenMode(), 12);
  EXPECT_EQ(framePause.load(), 0);
  // This pass runs after the change, so any ready slot must hold a 480-high mode 12 frame.
  BuildFrame();
  // Whatever the granting pass did, no frame came from the old image.
  for (const FrameSlot& slot : frameSlots) {
    if (slot.state.load() != kSlotReady) continue;
    EXPECT_EQ(slot.height, 480);
  }
  EXPECT_GE(lastBuiltSequence.load(), 1);
}

// Kernel thread id of the waiting converter thread, stored from inside that thread so that
// ThreadSleeps can inspect it. 0 means it is not known yet.
std::atomic<pid_t> waitingThread{0};

// A grant that never comes (the housekeeping thread could not start) costs
// the waiting thread no processor: it sleeps between looks.
TEST_F(ScreenTest, PauseWaitSleepsBetweenLooks) {
  SetScreenMode(0);
  framesStarted.store(true);
  waitingThread.store(0);
  ConverterThread converter([] {
    waitingThread.store(gettid());
    SetScreenMode(12);
  });
  // All three conditions are needed, so that the sleep observed belongs to the pause wait and not
  // to an earlier moment.
  EXPECT_TRUE(WaitUntil([] {
    return framePause.load() == 1 && waitingThread.load() != 0 &&
           test_support::ThreadSleeps(waitingThread.load());
  })) << "the thread waiting for the grant never sleeps";
  EXPECT_TRUE(converter.Running());
  BuildFrame();
  ASSERT_TRUE(converter.Finishes());
  EXPECT_EQ(CurrentScreenMode(), 12);
}

TEST_F(ScreenTest, EndOfRunEndsThePauseWait) {
  SetScreenMode(0);
  framesStarted.store(true);
  ConverterThread converter([] { SetScreenMode(12); });
  ASSERT_TRUE(WaitUntil([] { return framePause.load() == 1; }));
  // The end of the run must free the wait without a grant, and the mode change still completes.
  exitFlag.store(true);
  ASSERT_TRUE(converter.Finishes());
  EXPECT_EQ(CurrentScreenMode(), 12);
  EXPECT_EQ(framePause.load(), 0);
}

struct FramePauseCase {
  const char* name;
  int32_t before;
  int32_t after;
  bool builds;
};

void PrintTo(const FramePauseCase& c, std::ostream* out) { *out << c.name; }

class FramePauseTest : public ScreenTest, public ::testing::WithParamInterface<FramePauseCase> {};

// Idle builds a frame: nextSequence goes from 1 to 2, lastBuiltSequence from 0 to 1, and slot 2
// becomes ready. A request (1) is granted (set to 2) with no frame and no sequence taken, and 2
// stays 2 in the same way.
TEST_P(FramePauseTest, NoFrameIsBuiltWhileAScreenChangeIsUnderWay) {
  SetScreenMode(0);
  framePause.store(GetParam().before);
  BuildFrame();
  EXPECT_EQ(framePause.load(), GetParam().after);
  EXPECT_EQ(nextSequence.load(), GetParam().builds ? 2 : 1);
  EXPECT_EQ(lastBuiltSequence.load(), GetParam().builds ? 1 : 0);
  EXPECT_EQ(frameSlots[2].state.load(), GetParam().builds ? kSlotReady : kSlotFree);
}

const FramePauseCase kFramePauseCases[] = {
    {"Idle", 0, 0, true},
    {"RequestedIsGranted", 1, 2, false},
    {"Granted", 2, 2, false},
};
INSTANTIATE_TEST_SUITE_P(Frame, FramePauseTest, ::testing::ValuesIn(kFramePauseCases), CaseName());

// ---- The frame slots ----

struct Pass {
  int slot;
  bool newFrame;
};

class FrameSlotTest : public ScreenTest {
 protected:
  // One build pass: the slot that holds the sequence it gave, and whether it
  // made a frame there.
  static Pass BuildPass() {
    // An unchanged image still advances both counters and takes a slot. That slot then stays free,
    // which is why newFrame is read from the slot state.
    const int64_t sequence = nextSequence.load();
    BuildFrame();
    EXPECT_EQ(nextSequence.load(), sequence + 1);
    EXPECT_EQ(lastBuiltSequence.load(), sequence);
    for (int i = 0; i < kFrameSlotCount; ++i) {
      if (frameSlots[i].sequence.load() == sequence) {
        return {i, frameSlots[i].state.load() == kSlotReady};
      }
    }
    ADD_FAILURE() << "no slot holds sequence " << sequence;
    return {-1, false};
  }
  // What the window thread does once it has shown the frames.
  static void FreeReadySlots() {
    for (FrameSlot& slot : frameSlots) {
      if (slot.state.load() == kSlotReady) slot.state.store(kSlotFree);
    }
  }
  // Checks the size first, then each of width * height pixels, and reports the first one that is
  // not black.
  static ::testing::AssertionResult BlackFrame(int slotIndex, int32_t width, int32_t height) {
    const FrameSlot& slot = frameSlots[slotIndex];
    if (slot.width != width || slot.height != height) {
      return ::testing::AssertionFailure() << slot.width << "x" << slot.height;
    }
    for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
      if (slot.pixels[i] != kBlack) {
        return ::testing::AssertionFailure()
               << "pixel " << i << " is " << std::hex << slot.pixels[i];
      }
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(FrameSlotTest, FirstPassFillsTheHighestSlotAndAnUnchangedImageFreesItsSlot) {
  SetScreenMode(0);
  const Pass first = BuildPass();
  // Free slots are taken from the highest index down. Text mode draws 25 rows of 16 pixels, giving
  // 640 x 400 at 4 bytes each, or 1024000 bytes.
  EXPECT_EQ(first.slot, 2);
  EXPECT_TRUE(first.newFrame);
  EXPECT_TRUE(BlackFrame(2, 640, 400));
  EXPECT_EQ(frameSlots[2].capacity, 640 * 400 * 4);
  EXPECT_TRUE(frameCompareValid.load());

  const Pass second = BuildPass();
  // The unchanged second pass takes slot 1 and leaves it free, so slot 2 keeps frame 1 ready.
  EXPECT_EQ(second.slot, 1);
  EXPECT_FALSE(second.newFrame);
  EXPECT_EQ(frameSlots[1].state.load(), kSlotFree);
  EXPECT_EQ(frameSlots[2].state.load(), kSlotReady);
  EXPECT_EQ(frameSlots[2].sequence.load(), 1);
}

TEST_F(FrameSlotTest, ModeChangeGivesA640By480FrameAndBuffersOnlyGrow) {
  SetScreenMode(0);
  BuildPass();
  FreeReadySlots();
  SetScreenMode(12);
  // A mode change invalidates the comparison, so the next pass builds even if the image looks
  // unchanged.
  EXPECT_FALSE(frameCompareValid.load());
  ClearScreen();
  const Pass wide = BuildPass();
  ASSERT_EQ(wide.slot, 2);
  EXPECT_TRUE(wide.newFrame);
  EXPECT_TRUE(BlackFrame(2, 640, 480));
  EXPECT_EQ(frameSlots[2].capacity, 640 * 480 * 4);
  EXPECT_FALSE(BuildPass().newFrame);

  FreeReadySlots();
  SetScreenMode(0);
  const Pass text = BuildPass();
  ASSERT_EQ(text.slot, 2);
  EXPECT_TRUE(BlackFrame(2, 640, 400));
  // Capacity stays 1228800 (640 x 480 x 4) after the smaller text frame: buffers are never shrunk.
  EXPECT_EQ(frameSlots[2].capacity, 640 * 480 * 4);
}

struct ForceCase {
  const char* name;
  int32_t mode;
  bool newFrame;
};

void PrintTo(const ForceCase& c, std::ostream* out) { *out << c.name; }

class ForceNewFrameTest : public FrameSlotTest, public ::testing::WithParamInterface<ForceCase> {};

TEST_P(ForceNewFrameTest, OnlyAPixelImageHeedsTheRequest) {
  SetScreenMode(0);
  SetScreenMode(GetParam().mode);
  BuildPass();
  FreeReadySlots();
  forceNewFrame.store(true);
  EXPECT_EQ(BuildPass().newFrame, GetParam().newFrame);
  // Only the pixel mode consumes the request. In text mode forceNewFrame stays set.
  EXPECT_EQ(forceNewFrame.load(), !GetParam().newFrame);
}

const ForceCase kForceCases[] = {
    {"PixelImage", 12, true},
    {"TextImage", 0, false},
};
INSTANTIATE_TEST_SUITE_P(Frame, ForceNewFrameTest, ::testing::ValuesIn(kForceCases), CaseName());

TEST_F(FrameSlotTest, WithNoSlotFreeTheOldestReadySlotIsRebuilt) {
  EnterMode12();
  // The three forced passes fill slots 2, 1 and 0 with sequences 1, 2 and 3.
  for (int i = 0; i < 3; ++i) {
    forceNewFrame.store(true);
    ASSERT_TRUE(BuildPass().newFrame);
  }
  frameSlots[2].state.store(kSlotFree);  // the window dropped the first frame
  forceNewFrame.store(true);
  ASSERT_EQ(BuildPass().slot, 2);
  // Ready now: slot 0 with sequence 3, slot 1 with 2, slot 2 with 4.
  Pixel(1, 1) = 2;
  const Pass rebuilt = BuildPass();
  // No slot is free, so the oldest ready frame, sequence 2 in slot 1, is rebuilt with sequence 5.
  // Slots 0 and 2 keep 3 and 4.
  EXPECT_EQ(rebuilt.slot, 1);
  EXPECT_TRUE(rebuilt.newFrame);
  EXPECT_EQ(frameSlots[0].sequence.load(), 3);
  EXPECT_EQ(frameSlots[2].sequence.load(), 4);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(FrameSlotTest, NoSlotFreeOrReadyShowsTheAlertAndTheNextPassGoesOn) {
  EnterMode12();
  for (FrameSlot& slot : frameSlots) slot.state.store(kSlotOnScreen);
  BuildFrame();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], "Alert: Software frame buffer: Failed to find available frame");
  // With every slot on screen the pass shows the alert and takes no sequence: the counters stay at
  // 1 and 0.
  EXPECT_EQ(nextSequence.load(), 1);
  EXPECT_EQ(lastBuiltSequence.load(), 0);

  frameSlots[0].state.store(kSlotFree);
  const Pass next = BuildPass();
  EXPECT_EQ(next.slot, 0);
  EXPECT_TRUE(BlackFrame(0, 640, 480));
}

struct BlinkCase {
  const char* name;
  int32_t mode;
  std::vector<int> framePasses;
};

void PrintTo(const BlinkCase& c, std::ostream* out) { *out << c.name; }

class BlinkPhaseTest : public FrameSlotTest, public ::testing::WithParamInterface<BlinkCase> {};

TEST_P(BlinkPhaseTest, UnchangedImageMakesFramesOnlyOnBlinkChanges) {
  SetScreenMode(0);
  SetScreenMode(GetParam().mode);
  std::vector<int> framePasses;
  // An unchanged text image gives a new frame when the blink phase changes, every 8 passes (0, 8,
  // 16). An unchanged pixel image gives only the first frame.
  for (int pass = 0; pass < 24; ++pass) {
    if (BuildPass().newFrame) framePasses.push_back(pass);
    FreeReadySlots();
  }
  EXPECT_EQ(framePasses, GetParam().framePasses);
}

const BlinkCase kBlinkCases[] = {
    {"TextImage", 0, {0, 8, 16}},
    {"PixelImage", 12, {0}},
};
INSTANTIATE_TEST_SUITE_P(Frame, BlinkPhaseTest, ::testing::ValuesIn(kBlinkCases), CaseName());

TEST_F(FrameSlotTest, ChangedPixelsShowTheirPaletteColoursUntilCleared) {
  EnterMode12();
  BuildPass();
  FreeReadySlots();
  Pixel(5, 7) = 1;
  Pixel(639, 479) = 14;
  const Pass coloured = BuildPass();
  ASSERT_TRUE(coloured.newFrame);
  const FrameSlot& slot = frameSlots[coloured.slot];
  // Palette index 1 and index 14 map to these opaque colours, and the untouched neighbour stays
  // black.
  EXPECT_EQ(slot.pixels[7 * 640 + 5], 0xFF0000AAu);
  EXPECT_EQ(slot.pixels[479 * 640 + 639], 0xFFFFFF55u);
  EXPECT_EQ(slot.pixels[7 * 640 + 6], kBlack);

  FreeReadySlots();
  ClearScreen();
  const Pass cleared = BuildPass();
  ASSERT_TRUE(cleared.newFrame);
  EXPECT_TRUE(BlackFrame(cleared.slot, 640, 480));
}

TEST_F(FrameSlotTest, TextCellIsDrawnAs8By16PixelsInItsBackground) {
  SetScreenMode(0);
  BuildPass();
  FreeReadySlots();
  const size_t row = 2, column = 3;
  // Byte (2 * 80 + 3) * 2 + 1 = 327 is the attribute of row 2, column 3. Its background nibble 4
  // fills pixels x 24 to 31, y 32 to 47, and the space character draws no foreground.
  ScreenImageBytes()[(row * 80 + column) * 2 + 1] = 0x47;  // red background
  const Pass pass = BuildPass();
  ASSERT_TRUE(pass.newFrame);
  const FrameSlot& slot = frameSlots[pass.slot];
  for (size_t y = 0; y < 400; ++y) {
    for (size_t x = 0; x < 640; ++x) {
      const bool inCell = y / 16 == row && x / 8 == column;
      ASSERT_EQ(slot.pixels[y * 640 + x], inCell ? 0xFFAA0000u : kBlack) << x << "," << y;
    }
  }
}

}  // namespace
