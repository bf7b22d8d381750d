// Boxes that cannot be shown: each leaves its title and its text on standard
// error, one line each, and the run goes on as its rules say.
#include <ostream>
#include <string>
#include <vector>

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

// The task file is missing: the "File not found" dialog cannot be shown, the
// run goes on as after Yes (it empties the document) and stops in the scan's
// next dialog, answered No.
TEST_F(UnshownBoxRun, GoesOnAsAfterYesAndLeavesTrace) {
  test_support::WriteFileBytes(test_support::kKmlFile, "<kml>former</kml>\r\n");
  testing::internal::CaptureStderr();
  test_support::RunResult run = test_support::RunConverter({0});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unhandled Error #53 - taskconv\nLine: 3 (in main module) File not found Continue?\n");
  EXPECT_EQ(run.errors, (std::vector<ErrorAtStep>{{53, 3}, {52, 12}}));
  EXPECT_EQ(test_support::FileBytes(test_support::kKmlFile), "");
  EXPECT_TRUE(run.closeRequest);
}

}  // namespace
