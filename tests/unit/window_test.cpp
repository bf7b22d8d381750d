// The window's logic without a display: which frame goes on screen, where it
// goes, the full-screen cycle and the padded texture.
#include "app/window.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <ostream>
#include <thread>

#include "tests/unit/test_support.h"

namespace {

using test_support::CaseName;

// ---- Picking the frame to draw. ----

struct PickCase {
  const char* name;
  // Slot states before the pick, one per slot, with each slot's sequence beside it; a higher
  // sequence is a newer frame.
  std::array<int32_t, kFrameSlotCount> states;
  std::array<int64_t, kFrameSlotCount> sequences;
  // expectedSlot is -1 when no slot holds anything to draw, as in NothingAtAllDrawsNothing;
  // expectedChanged is false when the slot already on screen is drawn again.
  int expectedSlot;
  bool expectedChanged;
  // The state every slot must hold after the pick, not only the picked one, so a slot freed or
  // left alone wrongly fails the case.
  std::array<int32_t, kFrameSlotCount> expectedStates;
};

// Prints the case as its name, which CaseName then uses as the test's name.
void PrintTo(const PickCase& c, std::ostream* out) { *out << c.name; }

class FramePickTest : public testing::TestWithParam<PickCase> {};

TEST_P(FramePickTest, PicksAndMovesSlots) {
  const PickCase& c = GetParam();
  // The slots start from the case's states and sequences; TakeNewestFrame changes their states in
  // place, and the loop below checks all of them.
  FrameSlot slots[kFrameSlotCount];
  for (int i = 0; i < kFrameSlotCount; ++i) {
    slots[i].state = c.states[i];
    slots[i].sequence = c.sequences[i];
  }
  FramePick pick = TakeNewestFrame(slots);
  EXPECT_EQ(pick.slot, c.expectedSlot);
  EXPECT_EQ(pick.changed, c.expectedChanged);
  for (int i = 0; i < kFrameSlotCount; ++i) {
    EXPECT_EQ(slots[i].state.load(), c.expectedStates[i]) << "slot " << i;
  }
}

// One-letter names keep each table row readable as the three slots left to right.
constexpr int32_t F = kSlotFree, B = kSlotBuilding, R = kSlotReady, S = kSlotOnScreen;

// In TwoReadyNewerShownOlderFreedUnseen, slots 1 and 2 are both ready with sequences 2 and 3: the
// newest, slot 2, goes on screen, while slot 1 and the old on-screen slot 0 are freed, slot 1
// without being shown. A building slot keeps its state whatever else moves.
INSTANTIATE_TEST_SUITE_P(
    Slots, FramePickTest,
    testing::Values(
        PickCase{"TwoReadyNewerShownOlderFreedUnseen", {S, R, R}, {1, 2, 3}, 2, true, {F, F, S}},
        PickCase{"ReadyAboveOnScreenReplacesIt", {S, F, R}, {4, 0, 5}, 2, true, {F, F, S}},
        PickCase{"FirstFrameWithNothingOnScreen", {F, R, F}, {0, 1, 0}, 1, true, {F, S, F}},
        PickCase{"NothingReadyDrawsOnScreenAgain", {F, S, F}, {0, 7, 0}, 1, false, {F, S, F}},
        PickCase{"NothingAtAllDrawsNothing", {F, F, F}, {0, 0, 0}, -1, false, {F, F, F}},
        PickCase{"SlotBeingBuiltIsNeverTouched", {B, S, R}, {6, 7, 8}, 2, true, {B, F, S}}),
    CaseName());

// BuildFrame's side as the window relies on it: a free slot first, else the
// oldest ready one, each taken only from the state it was seen in.
bool BuildOnce(FrameSlot (&slots)[kFrameSlotCount], int64_t sequence) {
  // taken is the slot this pass claims, -1 until one is claimed; free slots are tried from the
  // highest index down.
  int taken = -1;
  for (int i = kFrameSlotCount - 1; i >= 0 && taken < 0; --i) {
    // compare_exchange_strong overwrites expected when it fails, so it is set afresh for each
    // slot; a slot is claimed only while it is still free.
    int32_t expected = kSlotFree;
    if (slots[i].state.compare_exchange_strong(expected, kSlotBuilding)) taken = i;
  }
  // No free slot: claim the ready slot with the lowest sequence. The exchange checks it is still
  // ready, since the window may have put it on screen after the loads; if that happens, the search
  // runs again.
  while (taken < 0) {
    int oldest = -1;
    for (int i = 0; i < kFrameSlotCount; ++i) {
      if (slots[i].state.load() != kSlotReady) continue;
      if (oldest < 0 || slots[i].sequence.load() < slots[oldest].sequence.load()) oldest = i;
    }
    if (oldest < 0) return true;  // the window holds them all for now: skip this pass
    int32_t expected = kSlotReady;
    if (slots[oldest].state.compare_exchange_strong(expected, kSlotBuilding)) taken = oldest;
  }
  // The new sequence is stored while the slot is still building, before the exchange below marks
  // it ready.
  slots[taken].sequence.store(sequence);
  int32_t building = kSlotBuilding;
  // Fails if the window side moved a slot that the builder owns.
  return slots[taken].state.compare_exchange_strong(building, kSlotReady,
                                                    std::memory_order_release);
}

// The builder makes up to 500000 frames, each numbered one higher, while this thread picks until
// the builder is done. builderOk turns false, stopping the builder, when a slot it was building
// had left that state; inOrder turns false when a pick shows a lower sequence than the one before.
TEST(FramePickRace, WindowNeverTakesASlotBeingBuiltAndFramesComeInOrder) {
  FrameSlot slots[kFrameSlotCount];
  std::atomic<bool> done{false};
  std::atomic<bool> builderOk{true};
  std::thread builder([&] {
    for (int64_t sequence = 1; sequence <= 500000 && builderOk; ++sequence) {
      if (!BuildOnce(slots, sequence)) builderOk = false;
    }
    done = true;
  });
  int64_t lastShown = 0;
  bool inOrder = true;
  while (!done) {
    FramePick pick = TakeNewestFrame(slots);
    // -1: nothing ready or on screen yet, so pick again.
    if (pick.slot < 0) continue;
    // BuildOnce claims only free or ready slots, so the slot now on screen keeps its sequence
    // while it is read here.
    int64_t shown = slots[pick.slot].sequence.load();
    if (shown < lastShown) inOrder = false;
    lastShown = shown;
  }
  builder.join();
  EXPECT_TRUE(builderOk);
  EXPECT_TRUE(inOrder);
}

// ---- Placing the frame. ----

struct PlaceCase {
  const char* name;
  // fullScreenState is the cycle's state: 0 windowed, 1 stretched, 2 aspect kept, as the case
  // names show.
  int frameWidth, frameHeight, windowWidth, windowHeight, fullScreenState;
  bool smoothing;
  // right and bottom are inclusive, so a rectangle 1920 pixels wide starting at 0 ends at 1919.
  FramePlacement expected;
};

void PrintTo(const PlaceCase& c, std::ostream* out) { *out << c.name; }

class PlaceFrameTest : public testing::TestWithParam<PlaceCase> {};

TEST_P(PlaceFrameTest, Rectangle) {
  const PlaceCase& c = GetParam();
  FramePlacement got = ComputePlacement(c.frameWidth, c.frameHeight, c.windowWidth,
                                        c.windowHeight, c.fullScreenState, c.smoothing);
  EXPECT_EQ(got.left, c.expected.left);
  EXPECT_EQ(got.top, c.expected.top);
  EXPECT_EQ(got.right, c.expected.right);
  EXPECT_EQ(got.bottom, c.expected.bottom);
  EXPECT_FLOAT_EQ(got.scaleX, c.expected.scaleX);
  EXPECT_FLOAT_EQ(got.scaleY, c.expected.scaleY);
  EXPECT_EQ(got.bars, c.expected.bars);
  EXPECT_EQ(got.smooth, c.expected.smooth);
}

// Wide screen: 1080/480 = 2.25 is less than 1920/640 = 3, so the scale is 2.25, the frame 1440
// wide, and the 480 spare columns split 240 each side, giving right 240 + 1440 - 1 = 1679. On
// 1280x1024 the scale is 2, height 960, with 32 rows above and below. smooth is false when
// smoothing is off or the scale is 1.
INSTANTIATE_TEST_SUITE_P(
    Frames, PlaceFrameTest,
    testing::Values(
        PlaceCase{"AspectKeptOnWideScreenBarsLeftAndRight", 640, 480, 1920, 1080, 2, false,
                  {240, 0, 1679, 1079, 2.25f, 2.25f, Bars::kLeftAndRight, false}},
        PlaceCase{"AspectKeptOnTallScreenBarsAboveAndBelow", 640, 480, 1280, 1024, 2, true,
                  {0, 32, 1279, 991, 2.0f, 2.0f, Bars::kAboveAndBelow, true}},
        PlaceCase{"AspectKeptSameAspectFillsScreen", 640, 480, 1280, 960, 2, true,
                  {0, 0, 1279, 959, 2.0f, 2.0f, Bars::kNone, true}},
        PlaceCase{"StretchedFillsScreen", 640, 480, 1920, 1080, 1, true,
                  {0, 0, 1919, 1079, 3.0f, 2.25f, Bars::kNone, true}},
        PlaceCase{"EqualSizesWholeWindowNoSmoothing", 640, 480, 640, 480, 2, true,
                  {0, 0, 639, 479, 1.0f, 1.0f, Bars::kNone, false}},
        PlaceCase{"WindowedPixelForPixelFromTopLeft", 640, 480, 640, 400, 0, true,
                  {0, 0, 639, 479, 1.0f, 1.0f, Bars::kNone, false}}),
    CaseName());

// ---- The full-screen cycle and the window's size. ----

struct CycleStep {
  // request is -1 when no change is waiting, else the state asked for but not yet reached.
  int state;
  int request;
  bool smoothing;
};

// Alt+Enter five times from the window, each press followed by a draw.
TEST(FullScreenCycleTest, FiveStepsFromTheWindowAndBack) {
  struct Expected {
    WindowChange change;
    int state;
    bool smoothing;
  };
  // From the window the presses go to stretched without and then with smoothing, to aspect kept
  // without and with it, and back to the window; only entering full screen and leaving it change
  // the window itself.
  const Expected steps[] = {
      {WindowChange::kEnterFullScreen, 1, false},
      {WindowChange::kNone, 1, true},
      {WindowChange::kNone, 2, false},
      {WindowChange::kNone, 2, true},
      {WindowChange::kReshapeToFrame, 0, false},
  };
  FullScreenCycle cycle;
  bool reshapePending = false;
  int press = 0;
  for (const Expected& expected : steps) {
    ++press;
    // Each press is followed by a draw, which applies the waiting request, so request is -1 after
    // every step.
    AdvanceFullScreenCycle(cycle);
    // Full screen is not held at the frame's size.
    WindowChange change = PlanWindowChange(640, 480, cycle.state ? 1920 : 640,
                                           cycle.state ? 1080 : 480, cycle, reshapePending);
    EXPECT_EQ(change, expected.change) << "press " << press;
    EXPECT_EQ(cycle.state, expected.state) << "press " << press;
    EXPECT_EQ(cycle.smoothing, expected.smoothing) << "press " << press;
    EXPECT_EQ(cycle.request, -1) << "press " << press;
  }
  EXPECT_TRUE(reshapePending);  // back in the window, waiting for its size
}

// Presses faster than the draws: each press starts from the request waiting.
TEST(FullScreenCycleTest, PressesBeforeAnyDrawBuildOnTheWaitingRequest) {
  // With no draw in between, state stays 0 and only the request moves; the fifth press asks for
  // state 0, the current one, so no request is left.
  const CycleStep expected[] = {{0, 1, false}, {0, 1, true}, {0, 2, false},
                                {0, 2, true},  {0, -1, false}};
  FullScreenCycle cycle;
  for (const CycleStep& step : expected) {
    AdvanceFullScreenCycle(cycle);
    EXPECT_EQ(cycle.state, step.state);
    EXPECT_EQ(cycle.request, step.request);
    EXPECT_EQ(cycle.smoothing, step.smoothing);
  }
}

struct PlanCase {
  const char* name;
  int frameWidth, frameHeight, windowWidth, windowHeight;
  // before and after hold the cycle's state, request and smoothing; pendingBefore and pendingAfter
  // the reshape flag that PlanWindowChange reads and sets.
  CycleStep before;
  bool pendingBefore;
  WindowChange expectedChange;
  CycleStep after;
  bool pendingAfter;
};

void PrintTo(const PlanCase& c, std::ostream* out) { *out << c.name; }

class PlanWindowChangeTest : public testing::TestWithParam<PlanCase> {};

TEST_P(PlanWindowChangeTest, Change) {
  const PlanCase& c = GetParam();
  FullScreenCycle cycle{c.before.state, c.before.request, c.before.smoothing};
  bool pending = c.pendingBefore;
  WindowChange change = PlanWindowChange(c.frameWidth, c.frameHeight, c.windowWidth,
                                         c.windowHeight, cycle, pending);
  EXPECT_EQ(change, c.expectedChange);
  // smoothing is not compared; the cases fix only state, request and the reshape flag.
  EXPECT_EQ(cycle.state, c.after.state);
  EXPECT_EQ(cycle.request, c.after.request);
  EXPECT_EQ(pending, c.pendingAfter);
}

// Windowed, any window size other than the frame's asks for a reshape and sets the flag until the
// size arrives, and a request waits while the flag is set. Leaving full screen applies the request
// at once with a reshape; moving between full-screen states needs none.
INSTANTIATE_TEST_SUITE_P(
    Window, PlanWindowChangeTest,
    testing::Values(
        PlanCase{"WindowFollowsALargerFrame", 640, 480, 640, 400, {0, -1, false}, false,
                 WindowChange::kReshapeToFrame, {0, -1, false}, true},
        PlanCase{"WindowResizedFromOutsideIsSetBack", 640, 480, 800, 600, {0, -1, false}, false,
                 WindowChange::kReshapeToFrame, {0, -1, false}, true},
        PlanCase{"WindowAtFrameSizeStaysAsItIs", 640, 480, 640, 480, {0, -1, false}, false,
                 WindowChange::kNone, {0, -1, false}, false},
        PlanCase{"RequestWaitsWhileReshapePending", 640, 480, 640, 480, {0, 1, false}, true,
                 WindowChange::kNone, {0, 1, false}, true},
        PlanCase{"FullScreenIsNotHeldAtFrameSize", 640, 480, 1920, 1080, {1, -1, false}, false,
                 WindowChange::kNone, {1, -1, false}, false},
        PlanCase{"LeavingFullScreenAsksForFrameSize", 640, 480, 1920, 1080, {2, 0, false}, false,
                 WindowChange::kReshapeToFrame, {0, -1, false}, true},
        PlanCase{"StretchedToAspectKeptStaysFullScreen", 640, 480, 1920, 1080, {1, 2, false},
                 false, WindowChange::kNone, {2, -1, false}, false}),
    CaseName());

// ---- The padded texture. ----

struct PadCase {
  const char* name;
  int32_t width, height, paddedWidth, paddedHeight;
};

void PrintTo(const PadCase& c, std::ostream* out) { *out << c.name; }

class PadFrameTest : public testing::TestWithParam<PadCase> {};

TEST_P(PadFrameTest, ImageTopLeftLastColumnAndRowRepeatedOnce) {
  const PadCase& c = GetParam();
  // Each pixel holds its index plus one with full alpha, so every source pixel differs and a copy
  // from the wrong place shows.
  std::vector<uint32_t> image(static_cast<size_t>(c.width) * c.height);
  for (size_t i = 0; i < image.size(); ++i) image[i] = 0xFF000000u | static_cast<uint32_t>(i + 1);
  PaddedFrame padded = PadFrame(c.width, c.height, image.data());
  ASSERT_EQ(padded.width, c.paddedWidth);
  ASSERT_EQ(padded.height, c.paddedHeight);
  ASSERT_EQ(padded.pixels.size(), static_cast<size_t>(c.paddedWidth) * c.paddedHeight);
  auto at = [&](int32_t x, int32_t y) { return padded.pixels[y * padded.width + x]; };
  auto source = [&](int32_t x, int32_t y) { return image[y * c.width + x]; };
  bool widthGrew = c.paddedWidth > c.width;
  bool heightGrew = c.paddedHeight > c.height;
  // Only the image and the one extra row and column where a side grew are checked: Mode12 checks x
  // up to 640 and y up to 480, repeating column 639 and row 479.
  for (int32_t y = 0; y < c.height + (heightGrew ? 1 : 0); ++y) {
    int32_t fromY = y < c.height ? y : c.height - 1;
    for (int32_t x = 0; x < c.width + (widthGrew ? 1 : 0); ++x) {
      int32_t fromX = x < c.width ? x : c.width - 1;
      ASSERT_EQ(at(x, y), source(fromX, fromY)) << "x " << x << " y " << y;
    }
  }
}

// Each padded side is the smallest power of two not below it: 480 and 300 become 512, 100 becomes
// 128, while 256 and 64 stay.
INSTANTIATE_TEST_SUITE_P(Sizes, PadFrameTest,
                         testing::Values(PadCase{"Mode12", 640, 480, 1024, 512},
                                         PadCase{"TextMode", 640, 400, 1024, 512},
                                         PadCase{"OnlyHeightGrows", 512, 300, 512, 512},
                                         PadCase{"OnlyWidthGrows", 100, 256, 128, 256},
                                         PadCase{"AlreadyPowersOfTwo", 256, 64, 256, 64}),
                         CaseName());

TEST(TextureCoordinates, PaddedMode12FrameStopsInsideItsLastPixel) {
  // The texture ends 0.01 pixel before the edge of the last image pixel and starts 0.01 pixel in:
  // 639.99 of 1024 columns for a 640-wide frame.
  EXPECT_FLOAT_EQ(TextureEnd(640, 1024), 639.99f / 1024.0f);
  EXPECT_FLOAT_EQ(TextureEnd(480, 512), 479.99f / 512.0f);
  EXPECT_FLOAT_EQ(TextureStart(1024), 0.01f / 1024.0f);
}

}  // namespace
