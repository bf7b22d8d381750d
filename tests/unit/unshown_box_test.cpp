// Boxes that cannot be shown: each leaves its title and its text on standard
// error, one line each. An error dialog then ends the run as No does, and an
// "Alert" box lets the caller go on. A critical box that cannot be shown, or
// that runs out of memory itself, leaves the same trace and still ends the
// process with exit code 1; a critical error on another thread meanwhile waits
// for the box.
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/posix_process.h"
#include "app/startup.h"
#include "tests/unit/test_support.h"

namespace {

using test_support::ErrorAtStep;

// ---- The seam every box goes through ----------------------------------------

const std::string kLongLine(300, 'a');

void ErrorDialog() {
  ShowMessageBox("Line: 3 (in main module)\nFile not found\nContinue?",
                 "Unhandled Error #53 - taskconv", kMbYesNo | kMbSystemModal);
}
void Alert() { ShowAlert("gluBuild2DMipmaps failed"); }
void AlertNumber() { ShowAlertNumber(-1280); }
// Longer than the writer's buffer on both sides of its line feed.
void LongAlert() { ShowAlert(kLongLine + "\n" + kLongLine); }

struct SeamCase {
  const char* name;
  bool presenter;  // false: none installed
  int answer;      // the presenter's; 0: the box could not be shown
  void (*show)();
  std::string trace;  // all that standard error gets
};

void PrintTo(const SeamCase& c, std::ostream* out) { *out << c.name; }

const SeamCase kSeamCases[] = {
    {"ErrorDialogNotShown", true, 0, ErrorDialog,
     "Unhandled Error #53 - taskconv\nLine: 3 (in main module) File not found Continue?\n"},
    {"AlertNotShown", true, 0, Alert, "Alert\ngluBuild2DMipmaps failed\n"},
    {"AlertNumberNotShown", true, 0, AlertNumber, "Alert\n-1280\n"},
    {"NoPresenter", false, 0, Alert, "Alert\ngluBuild2DMipmaps failed\n"},
    {"LongTextStaysOneLine", true, 0, LongAlert, "Alert\n" + kLongLine + " " + kLongLine + "\n"},
    {"ErrorDialogAnswered", true, kIdYes, ErrorDialog, ""},
    {"AlertAnswered", true, kIdOk, Alert, ""},
};

class UnshownBoxSeam : public testing::TestWithParam<SeamCase> {
 protected:
  void TearDown() override { SetMessageBoxPresenter(nullptr); }
};

TEST_P(UnshownBoxSeam, TraceOnStandardError) {
  const SeamCase& c = GetParam();
  test_support::ScriptBoxes({c.answer});
  if (!c.presenter) SetMessageBoxPresenter(nullptr);
  testing::internal::CaptureStderr();
  c.show();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), c.trace);
}

INSTANTIATE_TEST_SUITE_P(Boxes, UnshownBoxSeam, testing::ValuesIn(kSeamCases),
                         test_support::CaseName());

// ---- A run whose dialog cannot be shown -------------------------------------

using UnshownBoxRun = test_support::ConverterRunTest<>;

// The task file is missing and the "File not found" dialog cannot be shown:
// the run ends there as after No, marked as failed, and leaves the trace. The
// old document is not emptied, since nobody was asked.
TEST_F(UnshownBoxRun, EndsAsAfterNoAndLeavesTrace) {
  test_support::WriteFileBytes(test_support::kKmlFile, "<kml>former</kml>\r\n");
  testing::internal::CaptureStderr();
  test_support::RunResult run = test_support::RunConverter({0, kIdYes});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unhandled Error #53 - taskconv\nLine: 3 (in main module) File not found Continue?\n");
  EXPECT_EQ(run.errors, (std::vector<ErrorAtStep>{{53, 3}}));
  EXPECT_EQ(test_support::FileBytes(test_support::kKmlFile), "<kml>former</kml>\r\n");
  EXPECT_TRUE(run.closeRequest);
  EXPECT_TRUE(dialogUnanswered.load());
}

// ---- Standard error that nobody reads ---------------------------------------

// Standard error becomes a pipe whose reader has gone.
void BreakStandardError() {
  int ends[2];
  if (pipe(ends) != 0) _exit(64);
  close(ends[0]);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
}

// The "File not found" dialog cannot be shown: the converter ends as after
// No, and the shutdown ends the process.
void RunWithUnshownDialog() {
  test_support::RunConverter({0});
  timerAck = true;
  RunHousekeeping();
}

void ShowUnshownCriticalBox() {
  test_support::ScriptBoxes({0});
  RaiseError(512);
}

struct UnreadTraceCase {
  const char* name;
  void (*run)();
};

void PrintTo(const UnreadTraceCase& c, std::ostream* out) { *out << c.name; }

const UnreadTraceCase kUnreadTraceCases[] = {
    {"ErrorDialog", RunWithUnshownDialog},
    {"CriticalBox", ShowUnshownCriticalBox},
};

// Forked, so that the child works in the fixture's folder, which the parent
// removes afterwards.
class UnreadStandardErrorDeathTest
    : public test_support::ConverterRunTest<testing::TestWithParam<UnreadTraceCase>> {};

// The trace's write fails instead of ending the process by a signal, and the
// run ends as its rules say: with exit code 1.
TEST_P(UnreadStandardErrorDeathTest, TraceIsLostAndTheRunEndsWith1) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        IgnoreWriteSignals();
        BreakStandardError();
        GetParam().run();
      },
      testing::ExitedWithCode(1), "");
}

INSTANTIATE_TEST_SUITE_P(Boxes, UnreadStandardErrorDeathTest,
                         testing::ValuesIn(kUnreadTraceCases), test_support::CaseName());

// ---- Critical boxes ---------------------------------------------------------

struct CriticalTraceCase {
  const char* name;
  int32_t number;
  const char* trace;  // as a regular expression
};

void PrintTo(const CriticalTraceCase& c, std::ostream* out) { *out << c.name; }

const CriticalTraceCase kCriticalTraceCases[] = {
    {"OutOfMemory", 512, "^Critical Error #12\nOut of memory\n$"},
    {"LastStore", 518, "^Critical Error #18\nOut of memory\n$"},
    {"DivisionByZero", 11, "^Critical Error\nDivision by zero\n$"},
};

class UnshownCriticalBoxDeathTest : public testing::TestWithParam<CriticalTraceCase> {};

TEST_P(UnshownCriticalBoxDeathTest, TraceAndExit1) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const CriticalTraceCase& c = GetParam();
  EXPECT_EXIT(
      {
        test_support::ScriptBoxes({0});
        RaiseError(c.number);
      },
      testing::ExitedWithCode(1), c.trace);
}

INSTANTIATE_TEST_SUITE_P(Numbers, UnshownCriticalBoxDeathTest,
                         testing::ValuesIn(kCriticalTraceCases), test_support::CaseName());

// Kept out of the optimiser's reach: an allocation nobody uses may be left out.
char* volatile allocated = nullptr;

// A box that needs more memory than any machine has.
int BoxOutOfMemory(const std::string&, const std::string&, uint32_t, unsigned long) {
  allocated = new char[size_t{1} << 46];
  return kIdOk;
}

TEST(CriticalBoxDeathTest, BoxThatRunsOutOfMemoryLeavesTraceAndExits1) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reports a failed allocation itself instead of calling "
                  "the new-handler";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetMessageBoxPresenter(BoxOutOfMemory);
        CatchOutOfMemory();
        RaiseError(512);
      },
      testing::ExitedWithCode(1), "^Critical Error #12\nOut of memory\n$");
}

// ---- Another thread while the critical box is up -----------------------------

std::atomic<pid_t> secondThread{0};

// While it is up, another thread runs out of memory too; the box is answered
// once that thread has come to rest.
int BoxWhileAnotherThreadRunsOut(const std::string&, const std::string& title, uint32_t,
                                 unsigned long) {
  std::thread([] {
    secondThread = gettid();
    RaiseError(512);
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + test_support::kHangLimit;
  while (secondThread.load() == 0 || !test_support::ThreadSleeps(secondThread.load())) {
    if (std::chrono::steady_clock::now() > deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::fprintf(stderr, "answered [%s] while the other thread waits\n", title.c_str());
  std::fflush(stderr);
  return kIdOk;
}

TEST(CriticalBoxDeathTest, ErrorOnAnotherThreadWaitsForTheBox) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetMessageBoxPresenter(BoxWhileAnotherThreadRunsOut);
        RaiseError(512);
      },
      testing::ExitedWithCode(1), "^answered \\[Critical Error #12\\] while the other thread waits\n$");
}

}  // namespace
