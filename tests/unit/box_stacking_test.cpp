// The stacking rule of system-modal boxes without a display: which windows
// cover a box, which one it goes back above, and when it gives way to a window
// that keeps raising itself. Times are given, never waited for.
#include "app/box_stacking.h"

#include <gtest/gtest.h>

#include <chrono>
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

// The windows of the cases that follow: the program's window over the box, an
// ordinary window of another program as large, a full-screen window, a menu,
// another box.
constexpr unsigned long kProgram = 20;
constexpr unsigned long kOther = 50;
constexpr unsigned long kFullScreen = 10;
const StackedWindow kProgramWindow = {
    .id = kProgram, .x = 0, .y = 0, .width = 640, .height = 480, .programWindow = true};
const StackedWindow kOtherWindow = {.id = kOther, .x = 0, .y = 0, .width = 640, .height = 480};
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

using Clock = StayAboveRule::Clock;

TEST_P(WindowToStayAboveTest, PicksTheWindowToGoBackAbove) {
  StayAboveRule rule;
  EXPECT_EQ(rule.WindowToStayAbove(kBox, GetParam().over, Clock::now()), GetParam().restackAbove);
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

// One call of the rule: at `ms`, these windows over the box (bottom to top);
// the window the box must go back above, 0 for none.
struct Call {
  int ms;
  std::vector<StackedWindow> over;
  unsigned long restackAbove;
};

struct YieldCase {
  const char* name;
  std::vector<Call> calls;
};

void PrintTo(const YieldCase& c, std::ostream* out) { *out << c.name; }

class GivingWayTest : public testing::TestWithParam<YieldCase> {};

TEST_P(GivingWayTest, GoesBackAboveUnlessAWindowKeepsRaisingItself) {
  StayAboveRule rule;
  const std::vector<Call>& calls = GetParam().calls;
  for (size_t i = 0; i < calls.size(); ++i) {
    auto now = Clock::time_point{} + std::chrono::milliseconds(calls[i].ms);
    EXPECT_EQ(rule.WindowToStayAbove(kBox, calls[i].over, now), calls[i].restackAbove)
        << "call " << i << ", at " << calls[i].ms << " ms";
  }
}

// Where the full-screen window fights, it raises itself within milliseconds
// of each time the box went back above it.
const YieldCase kYieldCases[] = {
    {"GivesWayForGoodToAWindowThatKeepsRaisingItself",
     {{0, {kFullScreenWindow}, kFullScreen},
      {5, {kFullScreenWindow}, kFullScreen},
      {10, {kFullScreenWindow}, kFullScreen},
      {15, {kFullScreenWindow}, 0},
      {20, {kFullScreenWindow}, 0},
      {60000, {kFullScreenWindow}, 0}}},
    {"UserRaisesTheWindowNowAndThen",
     {{0, {kOtherWindow}, kOther},
      {20000, {kOtherWindow}, kOther},
      {40000, {kOtherWindow}, kOther},
      {60000, {kOtherWindow}, kOther},
      {80000, {kOtherWindow}, kOther}}},
    {"EveryCoverWithinASecondOfTheLastKeepsTheRow",
     {{0, {kFullScreenWindow}, kFullScreen},
      {1000, {kFullScreenWindow}, kFullScreen},
      {2000, {kFullScreenWindow}, kFullScreen},
      {3000, {kFullScreenWindow}, 0}}},
    {"ASlowerCoverStartsTheRowAgain",
     {{0, {kOtherWindow}, kOther},
      {100, {kOtherWindow}, kOther},
      {200, {kOtherWindow}, kOther},
      {1201, {kOtherWindow}, kOther},
      {1300, {kOtherWindow}, kOther},
      {1400, {kOtherWindow}, kOther},
      {1500, {kOtherWindow}, 0}}},
    {"ARowIsCountedPerWindow",
     {{0, {kFullScreenWindow}, kFullScreen},
      {5, {kFullScreenWindow}, kFullScreen},
      {10, {kFullScreenWindow}, kFullScreen},
      {15, {kOtherWindow}, kOther}}},
    // Raised by the user, a taskbar or a tool as quickly as a window that
    // fights, the program's window still never keeps the box under it.
    {"NeverGivesWayToTheProgramsWindow",
     {{0, {kProgramWindow}, kProgram},
      {200, {kProgramWindow}, kProgram},
      {400, {kProgramWindow}, kProgram},
      {600, {kProgramWindow}, kProgram},
      {605, {kProgramWindow}, kProgram},
      {610, {kProgramWindow}, kProgram},
      {60000, {kProgramWindow}, kProgram}}},
    // Given way to the full-screen window, the box still goes back above the
    // program's window below it, then and whenever that window is raised later.
    {"GivingWayToOneWindowLeavesTheOthers",
     {{0, {kProgramWindow, kFullScreenWindow}, kFullScreen},
      {5, {kFullScreenWindow}, kFullScreen},
      {10, {kFullScreenWindow}, kFullScreen},
      {15, {kProgramWindow, kFullScreenWindow}, kProgram},
      {20, {kFullScreenWindow}, 0},
      {30000, {kFullScreenWindow, kProgramWindow}, kProgram}}},
};

INSTANTIATE_TEST_SUITE_P(Rules, GivingWayTest, testing::ValuesIn(kYieldCases),
                         test_support::CaseName());

}  // namespace
