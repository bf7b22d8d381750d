// The shutdown: once the end of the run is asked for and both threads have
// acknowledged it, the process ends with exit code 0, or 1 when an error
// dialog got no answer.
#include <ostream>

#include "app/run_end.h"
#include "tests/unit/test_support.h"

namespace {

struct ExitCase {
  const char* name;
  bool dialogUnanswered;
  int exitCode;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

const ExitCase kExitCases[] = {
    {"RunEndedAsAsked", false, 0},
    {"DialogGotNoAnswer", true, 1},
};

class ShutdownDeathTest : public testing::TestWithParam<ExitCase> {};

TEST_P(ShutdownDeathTest, EndsTheProcessWithItsExitCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const ExitCase& c = GetParam();
  EXPECT_EXIT(
      {
        ResetRunFlags();
        dialogUnanswered = c.dialogUnanswered;
        converterAck = true;
        timerAck = true;
        closeRequest = true;
        RunHousekeeping();
      },
      testing::ExitedWithCode(c.exitCode), "");
}

INSTANTIATE_TEST_SUITE_P(Ends, ShutdownDeathTest, testing::ValuesIn(kExitCases),
                         test_support::CaseName());

}  // namespace
