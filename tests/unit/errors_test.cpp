// The step check and its dialogs: what the error dialog says and to whom it
// belongs, what Yes, No and no box at all do, the hold and the end of the run
// at a step check, and the critical errors that end the process.
#include <chrono>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/test_support.h"

namespace {

using test_support::ConverterThread;
using test_support::ShownBox;
using test_support::ShownBoxes;

// Each test starts from a reset converter world with no scripted answers and ends by tearing that
// world down.
class StepCheckTest : public testing::Test {
 protected:
  void SetUp() override {
    test_support::ResetConverterWorld({});
    // A step check that parks on the test's own thread throws: the test then
    // fails instead of sleeping for ever.
    SetFinishConverterHook(test_support::ThrowParked);
  }
  void TearDown() override { test_support::EndConverterWorld(); }

  // One error under one step, answered from `answers`; returns normally only
  // when the step check does.
  static void FailStep(int32_t error, uint32_t step, std::vector<int> answers) {
    // The answers are queued before the error is recorded, so the dialog that StepCheck shows
    // takes the first of them.
    test_support::ScriptBoxes(std::move(answers));
    RaiseError(error);
    StepCheck(step);
  }
};

// The title carries the error number and the program name; the text carries the step as its line
// and the error's fixed text. Yes clears the pending error and the event flag, and asks for no
// close.
TEST_F(StepCheckTest, DialogShowsErrorUnderStep) {
  FailStep(53, 3, {kIdYes});
  std::vector<ShownBox> boxes = ShownBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Unhandled Error #53 - taskconv");
  EXPECT_EQ(boxes[0].text, "Line: 3 (in main module)\nFile not found\nContinue?");
  EXPECT_EQ(boxes[0].style, 0x1004u);
  EXPECT_EQ(boxes[0].owner, 0u) << "no window yet: the dialog has no owner";
  EXPECT_EQ(pendingError, 0);
  EXPECT_FALSE(eventFlag.load());
  EXPECT_FALSE(closeRequest.load());
}

// Once windowHandle is set, the dialog's owner is that handle.
TEST_F(StepCheckTest, DialogBelongsToWindowOnceItExists) {
  windowHandle = 0x3a00007;
  FailStep(70, 4, {kIdYes});
  ASSERT_EQ(ShownBoxes().size(), 1u);
  EXPECT_EQ(ShownBoxes()[0].owner, 0x3a00007u);
}

// Two errors before one step check: only the first is shown, and the second is dropped rather than
// left pending for a later check.
TEST_F(StepCheckTest, FirstErrorOfStepIsShown) {
  test_support::ScriptBoxes({kIdYes, kIdYes});
  RaiseError(53);
  RaiseError(70);
  StepCheck(3);
  EXPECT_EQ(test_support::ShownErrors(), (std::vector<test_support::ErrorAtStep>{{53, 3}}));
  EXPECT_EQ(pendingError, 0) << "the dropped number must not come back";
}

// With nothing pending, StepCheck shows nothing but still lowers eventFlag.
TEST_F(StepCheckTest, NothingPendingShowsNothing) {
  eventFlag = true;
  StepCheck(12);
  EXPECT_TRUE(ShownBoxes().empty());
  EXPECT_FALSE(eventFlag.load());
}

// Zero and negative numbers, the lowest int32_t among them, are shown as error 5.
TEST_F(StepCheckTest, NonPositiveNumbersAreIllegalFunctionCall) {
  for (int32_t number : {0, -3, std::numeric_limits<int32_t>::min()}) {
    FailStep(number, 14, {kIdYes});
    ASSERT_EQ(ShownBoxes().size(), 1u) << number;
    EXPECT_EQ(ShownBoxes()[0].title, "Unhandled Error #5 - taskconv") << number;
    EXPECT_EQ(ShownBoxes()[0].text, "Line: 14 (in main module)\nIllegal function call\nContinue?");
  }
}

// No, and a dialog that got no answer (0: it could not be shown, or was lost),
// both end the run; only the second marks it as failed (exit code 1).
TEST_F(StepCheckTest, NoAndNoAnswerRequestCloseAndParkConverter) {
  // Each answer runs on its own converter thread from a fresh world, because No and no answer both
  // park the thread, and ThrowParked would throw on the test thread. Both answers set closeRequest
  // and converterAck and leave 53 pending; only 0 sets dialogUnanswered.
  for (int answer : {kIdNo, 0}) {
    test_support::ResetConverterWorld({});
    testing::internal::CaptureStderr();  // the trace of the box not shown
    ConverterThread thread([answer] { FailStep(53, 3, {answer}); });
    thread.Join();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(thread.Parked()) << answer;
    EXPECT_EQ(ShownBoxes().size(), 1u) << answer;
    EXPECT_TRUE(closeRequest.load()) << answer;
    EXPECT_TRUE(converterAck.load()) << answer;
    EXPECT_EQ(pendingError, 53) << "the error stays recorded, answer " << answer;
    EXPECT_EQ(dialogUnanswered.load(), answer == 0) << answer;
  }
}

// stopFlag holds the step check before its dialog: 50 ms in, nothing has shown and the thread is
// still running. Once the hold is released, the dialog shows once, and after Yes the thread
// returns without parking.
TEST_F(StepCheckTest, HoldComesBeforeDialog) {
  stopFlag = true;
  ConverterThread thread([] { FailStep(53, 3, {kIdYes}); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(ShownBoxes().empty()) << "the dialog showed during the hold";
  EXPECT_FALSE(thread.Finished());
  stopFlag = false;
  thread.Join();
  EXPECT_FALSE(thread.Parked());
  EXPECT_EQ(ShownBoxes().size(), 1u);
}

// With exitFlag already set, the step check parks and acknowledges without showing the pending
// error.
TEST_F(StepCheckTest, EndOfRunParksWithoutDialog) {
  exitFlag = true;
  ConverterThread thread([] { FailStep(53, 3, {kIdYes}); });
  thread.Join();
  EXPECT_TRUE(thread.Parked());
  EXPECT_TRUE(converterAck.load());
  EXPECT_TRUE(ShownBoxes().empty());
}

TEST_F(StepCheckTest, EndOfRunEndsHold) {
  stopFlag = true;
  ConverterThread thread([] { FailStep(53, 3, {kIdYes}); });
  // The 20 ms only makes it likely that the thread is held. If it is not held yet, exitFlag set
  // before the check gives the same result, as the previous test shows.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely inside the hold
  exitFlag = true;
  thread.Join();
  EXPECT_TRUE(thread.Parked());
  EXPECT_TRUE(ShownBoxes().empty());
}

struct TextCase {
  const char* name;
  uint32_t number;
  const char* text;
};

void PrintTo(const TextCase& c, std::ostream* out) { *out << c.name; }

// Numbers without a text of their own, including 0, 11, 15 and the largest uint32_t, all give
// "Unprintable error".
const TextCase kTextCases[] = {
    {"IllegalFunctionCall", 5, "Illegal function call"},
    {"SubscriptOutOfRange", 9, "Subscript out of range"},
    {"BadFileNameOrNumber", 52, "Bad file name or number"},
    {"FileNotFound", 53, "File not found"},
    {"BadFileMode", 54, "Bad file mode"},
    {"FileAlreadyOpen", 55, "File already open"},
    {"InputPastEnd", 62, "Input past end of file"},
    {"DeviceUnavailable", 68, "Device unavailable"},
    {"PermissionDenied", 70, "Permission denied"},
    {"PathFileAccessError", 75, "Path/File access error"},
    {"PathNotFound", 76, "Path not found"},
    {"Zero", 0, "Unprintable error"},
    {"Eleven", 11, "Unprintable error"},
    {"Fifteen", 15, "Unprintable error"},
    {"Largest", std::numeric_limits<uint32_t>::max(), "Unprintable error"},
};

class ErrorTextTable : public testing::TestWithParam<TextCase> {};

TEST_P(ErrorTextTable, GivesFixedText) {
  EXPECT_STREQ(ErrorText(GetParam().number), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ErrorTextTable, testing::ValuesIn(kTextCases),
                         test_support::CaseName());

struct NameCase {
  const char* name;
  std::string argv0;
  std::string programName;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

// The name is whatever follows the last slash or backslash, whichever comes later, so "a/b\\c"
// gives "c". The extension stays, a trailing separator leaves an empty name, and a 5000-character
// name comes back whole.
const NameCase kNameCases[] = {
    {"DrivePathWithBackslashes", "C:\\tools\\taskconv.exe", "taskconv.exe"},
    {"RelativePath", "tools/taskconv", "taskconv"},
    {"BareName", "taskconv.exe", "taskconv.exe"},
    {"MixedSeparators", "a/b\\c", "c"},
    {"TrailingBackslash", "C:\\tools\\", ""},
    {"Empty", "", ""},
    {"LongName", "/opt/" + std::string(5000, 'x'), std::string(5000, 'x')},
};

// Derives from StepCheckTest, so each row gets the same reset world and parking hook as the
// step-check tests.
class ProgramNameTable : public StepCheckTest, public testing::WithParamInterface<NameCase> {};

TEST_P(ProgramNameTable, TitleCarriesWholeName) {
  EXPECT_EQ(ProgramNameFrom(GetParam().argv0), GetParam().programName);
  // The name set here replaces the one in the dialog's title.
  SetProgramName(GetParam().argv0);
  FailStep(53, 3, {kIdYes});
  ASSERT_EQ(ShownBoxes().size(), 1u);
  EXPECT_EQ(ShownBoxes()[0].title, "Unhandled Error #53 - " + GetParam().programName);
}

INSTANTIATE_TEST_SUITE_P(Argv0, ProgramNameTable, testing::ValuesIn(kNameCases),
                         test_support::CaseName());

// In the child of a death test the box is written to stderr for the parent.
int PrintingPresenter(const std::string& text, const std::string& title, uint32_t style,
                      unsigned long owner) {
  std::fprintf(stderr, "box title=[%s] text=[%s] style=%#x owner=%lu\n", title.c_str(),
               text.c_str(), style, owner);
  // Flushed at once, because the child may end right after the box, and the parent matches this
  // line in the child's stderr.
  std::fflush(stderr);
  return kIdOk;
}

struct CriticalCase {
  const char* name;
  int32_t number;
  int32_t pendingBefore;
  const char* box;  // the expected stderr line, as a regular expression
};

void PrintTo(const CriticalCase& c, std::ostream* out) { *out << c.name; }

// Numbers 502 to 518 give "Critical Error #" followed by the number less 500, each with Out of
// memory. 11 gives a title with no number and Division by zero. A pending 53 neither holds back
// nor changes the box.
const CriticalCase kCriticalCases[] = {
    {"StringHeap", 512, 0, "box title=\\[Critical Error #12\\] text=\\[Out of memory\\]"},
    {"FirstStore", 502, 0, "box title=\\[Critical Error #2\\] text=\\[Out of memory\\]"},
    {"LastStore", 518, 0, "box title=\\[Critical Error #18\\] text=\\[Out of memory\\]"},
    {"ArithmeticFault", 11, 0, "box title=\\[Critical Error\\] text=\\[Division by zero\\]"},
    {"WhileErrorPending", 512, 53, "box title=\\[Critical Error #12\\] text=\\[Out of memory\\]"},
};

class CriticalErrorDeathTest : public testing::TestWithParam<CriticalCase> {};

// Each child sets the presenter and a window handle of 77, records the case's pending number and
// raises the critical error. It must then print a box owned by that window and exit with code 1.
TEST_P(CriticalErrorDeathTest, ShowsBoxAndEndsProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CriticalCase& c = GetParam();
  EXPECT_EXIT(
      {
        SetMessageBoxPresenter(PrintingPresenter);
        windowHandle = 77;
        pendingError = c.pendingBefore;
        RaiseError(c.number);
      },
      testing::ExitedWithCode(1), std::string(c.box) + " style=0x1000 owner=77");
}

INSTANTIATE_TEST_SUITE_P(Numbers, CriticalErrorDeathTest, testing::ValuesIn(kCriticalCases),
                         test_support::CaseName());

}  // namespace
