// The stacking rule of system-modal boxes without a display: which windows
// cover a box, and which one it goes back above.
#include "app/box_stacking.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "tests/unit/test_support.h"

namespace {

// The box: 200 by 100 at (100, 100).
constexpr StackedWindow kBox = {.id = 1, .x = 100, .y = 100, .width = 200, .height = 100};

StackedWindow At(int x, int y, int width, int height) {
  return {.id = 2, .x = x, .y = y, .width = width, .height = height};
}

StackedWindow FullScreen(unsigned long id) {
  return {.id = id, .x = 0, .y = 0, .width = 1280, .height = 1024};
}

StackedWindow Unmapped() {
  StackedWindow window = FullScreen(2);
  window.viewable = false;
  return window;
}

StackedWindow InputOnly() {
  StackedWindow window = FullScreen(2);
  window.inputOutput = false;
  return window;
}

StackedWindow OverrideRedirect(unsigned long id) {
  StackedWindow window = FullScreen(id);
  window.overrideRedirect = true;
  return window;
}

StackedWindow KeptAbove(unsigned long id) {
  StackedWindow window = FullScreen(id);
  window.keptAbove = true;
  return window;
}

struct CoverCase {
  const char* name;
  StackedWindow other;
  bool covers;
};

void PrintTo(const CoverCase& c, std::ostream* out) { *out << c.name; }

class CoversBoxTest : public testing::TestWithParam<CoverCase> {};

TEST_P(CoversBoxTest, TellsWhetherAWindowOverTheBoxHidesIt) {
  EXPECT_EQ(CoversBox(GetParam().other, kBox), GetParam().covers);
}

const CoverCase kCoverCases[] = {
    {"OrdinaryWindowOverACorner", At(250, 150, 100, 100), true},
    {"FullScreenWindow", FullScreen(2), true},
    {"SmallWindowInside", At(120, 120, 10, 10), true},
    {"OneColumnOverTheRightEdge", At(299, 0, 50, 500), true},
    {"OneRowOverTheBottomEdge", At(0, 199, 500, 50), true},
    {"TouchingTheLeftEdge", At(50, 100, 50, 100), false},
    {"TouchingTheRightEdge", At(300, 0, 50, 500), false},
    {"TouchingTheTopEdge", At(100, 50, 200, 50), false},
    {"TouchingTheBottomEdge", At(0, 200, 500, 50), false},
    {"Unmapped", Unmapped(), false},
    {"InputOnly", InputOnly(), false},
    {"OverrideRedirectMenu", OverrideRedirect(2), false},
    {"KeptAboveLikeAnotherSystemModalBox", KeptAbove(2), false},
};

INSTANTIATE_TEST_SUITE_P(Windows, CoversBoxTest, testing::ValuesIn(kCoverCases),
                         test_support::CaseName());

// The windows of the cases that follow: the program's window over the box, a
// full-screen window, a menu, another box.
constexpr unsigned long kProgram = 20;
constexpr unsigned long kFullScreen = 10;
const StackedWindow kProgramWindow = {.id = kProgram, .x = 0, .y = 0, .width = 640, .height = 480};
const StackedWindow kFullScreenWindow = FullScreen(kFullScreen);
const StackedWindow kMenu = OverrideRedirect(30);
const StackedWindow kOtherBox = KeptAbove(40);

struct StayAboveCase {
  const char* name;
  std::vector<StackedWindow> over;  // bottom to top
  unsigned long restackAbove;
};

void PrintTo(const StayAboveCase& c, std::ostream* out) { *out << c.name; }

class WindowToStayAboveTest : public testing::TestWithParam<StayAboveCase> {};

TEST_P(WindowToStayAboveTest, PicksTheWindowToGoBackAbove) {
  EXPECT_EQ(WindowToStayAbove(kBox, GetParam().over), GetParam().restackAbove);
}

const StayAboveCase kStayAboveCases[] = {
    {"NothingOverTheBox", {}, 0},
    {"OneWindowCovers", {kProgramWindow}, kProgram},
    {"TheHighestOfTwoCovers", {kProgramWindow, kFullScreenWindow}, kFullScreen},
    {"PassesOverAMenuOnTop", {kProgramWindow, kMenu}, kProgram},
    {"PassesOverAnotherBoxKeptAbove", {kProgramWindow, kOtherBox}, kProgram},
    {"NoneOfTheWindowsOverItCovers", {At(0, 0, 50, 50), kMenu, kOtherBox}, 0},
};

INSTANTIATE_TEST_SUITE_P(Windows, WindowToStayAboveTest, testing::ValuesIn(kStayAboveCases),
                         test_support::CaseName());

}  // namespace
