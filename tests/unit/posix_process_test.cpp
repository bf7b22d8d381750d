// Closed standard streams: each closed one of descriptors 0 to 2 comes back as
// /dev/null, and an open one is left as it was. Run in a forked child, whose
// descriptors the test may close.
#include "app/posix_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "tests/unit/test_support.h"

namespace {

struct StreamsCase {
  const char* name;
  bool closed[3];  // descriptors 0, 1 and 2
};

void PrintTo(const StreamsCase& c, std::ostream* out) { *out << c.name; }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// In the child: 0 to 2 each a file of its own (`files`), so that "untouched"
// can be told from "opened anew"; then the case's ones closed. Only calls that
// are safe after a fork in a threaded process. The exit code has bit d set for
// each descriptor d that is not as it should be; 64 for a fault in the set-up.
[[noreturn]] void CloseCallAndCheck(const StreamsCase& c, const int files[3]) {
  struct stat before[3] {};
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (dup2(files[descriptor], descriptor) != descriptor) _exit(64);
    if (fstat(descriptor, &before[descriptor]) != 0) _exit(64);
    if (c.closed[descriptor]) close(descriptor);
  }

  OpenClosedStandardStreams();

  struct stat devNull {};
  if (stat("/dev/null", &devNull) != 0) _exit(64);
  int wrong = 0;
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    struct stat now {};
    bool open = fstat(descriptor, &now) == 0;
    if (!open || !SameFile(now, c.closed[descriptor] ? devNull : before[descriptor])) {
      wrong |= 1 << descriptor;
    }
  }
  _exit(wrong);
}

class StandardStreamsTest : public testing::TestWithParam<StreamsCase> {
 protected:
  test_support::TempWorkFolder folder_;
};

TEST_P(StandardStreamsTest, ClosedOnesBecomeDevNullOpenOnesStay) {
  int files[3];
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    const std::string path = (folder_.path() / ("stream" + std::to_string(descriptor))).string();
    files[descriptor] = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GT(files[descriptor], 2) << "this test needs 0 to 2 open";
  }
  pid_t child = fork();
  if (child == 0) CloseCallAndCheck(GetParam(), files);
  for (int file : files) close(file);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  ASSERT_NE(WEXITSTATUS(status), 64) << "the child could not set its descriptors up";
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    EXPECT_EQ(WEXITSTATUS(status) & (1 << descriptor), 0)
        << "descriptor " << descriptor << " is not "
        << (GetParam().closed[descriptor] ? "/dev/null" : "the file it was");
  }
}

const StreamsCase kStreamsCases[] = {
    {"AllThreeClosed", {true, true, true}},
    {"ErrorAlone", {false, false, true}},
    {"InputAndErrorAroundAnOpenOutput", {true, false, true}},
    {"OutputAlone", {false, true, false}},
    {"NoneClosed", {false, false, false}},
};
INSTANTIATE_TEST_SUITE_P(PosixProcess, StandardStreamsTest, testing::ValuesIn(kStreamsCases),
                         test_support::CaseName());

}  // namespace
