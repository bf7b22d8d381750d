// The process around the run: closed standard streams come back as /dev/null,
// and a refused write is an error and no signal. What changes the process's
// descriptors, limits or signals runs in a forked child.
#include "app/posix_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

#include "tests/unit/test_support.h"

namespace {

// Exit code of a child whose set-up failed, told apart from its findings.
constexpr int kSetUpFailed = 64;

// Runs `body`, which must end with _exit, in a forked child; its wait status.
// Only calls that are safe after a fork in a threaded process belong in it.
template <typename Body>
int StatusOfChild(Body body) {
  pid_t child = fork();
  if (child == 0) {
    body();
    _exit(kSetUpFailed);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return status;
}

// The child's exit code; a failure when it did not exit by itself.
int ExitCodeOf(int status) {
  EXPECT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? "the child ended by signal " +
                                                               std::to_string(WTERMSIG(status))
                                                         : "no child to wait for");
  EXPECT_NE(WIFEXITED(status) ? WEXITSTATUS(status) : 0, kSetUpFailed)
      << "the child could not set itself up";
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- Closed standard streams ------------------------------------------------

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
    if (dup2(files[descriptor], descriptor) != descriptor) _exit(kSetUpFailed);
    if (fstat(descriptor, &before[descriptor]) != 0) _exit(kSetUpFailed);
    if (c.closed[descriptor]) close(descriptor);
  }

  OpenClosedStandardStreams();

  struct stat devNull {};
  if (stat("/dev/null", &devNull) != 0) _exit(kSetUpFailed);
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
  const int wrong = ExitCodeOf(StatusOfChild([&] { CloseCallAndCheck(GetParam(), files); }));
  for (int file : files) close(file);
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    EXPECT_EQ(wrong & (1 << descriptor), 0)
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

// ---- Writes the system refuses ----------------------------------------------

// Each gives a descriptor that refuses every write, or -1.
int FileAtItsSizeLimit() {
  const rlimit none{0, RLIM_INFINITY};
  if (setrlimit(RLIMIT_FSIZE, &none) != 0) return -1;
  return open("limited", O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

int PipeWhoseReaderHasGone() {
  int ends[2];
  if (pipe(ends) != 0) return -1;
  close(ends[0]);
  return ends[1];
}

struct RefusedWriteCase {
  const char* name;
  int (*refusingWrites)();
  int systemError;
};

void PrintTo(const RefusedWriteCase& c, std::ostream* out) { *out << c.name; }

class RefusedWriteTest : public testing::TestWithParam<RefusedWriteCase> {
 protected:
  test_support::TempWorkFolder folder_;  // the child's working folder too
};

// The write fails with the system's error code instead of ending the process
// by a signal.
TEST_P(RefusedWriteTest, FailsWithAnErrorCode) {
  const RefusedWriteCase& c = GetParam();
  const int status = StatusOfChild([&] {
    IgnoreWriteSignals();
    const int refusing = c.refusingWrites();
    if (refusing < 0) _exit(kSetUpFailed);
    _exit(write(refusing, "x", 1) == -1 && errno == c.systemError ? 0 : 1);
  });
  EXPECT_EQ(ExitCodeOf(status), 0) << "the write did not fail with errno " << c.systemError;
}

const RefusedWriteCase kRefusedWriteCases[] = {
    {"FileAtItsSizeLimit", FileAtItsSizeLimit, EFBIG},
    {"PipeWhoseReaderHasGone", PipeWhoseReaderHasGone, EPIPE},
};
INSTANTIATE_TEST_SUITE_P(PosixProcess, RefusedWriteTest, testing::ValuesIn(kRefusedWriteCases),
                         test_support::CaseName());

}  // namespace
