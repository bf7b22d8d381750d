// The process around the run: closed standard streams come back as /dev/null,
// inherited descriptors are closed, a refused write is an error and no
// signal, the program's folder is entered however deep it lies and its file
// told from others, and worker threads keep their stack size. What changes the
// process's descriptors, limits or signals runs in a forked child.
#include "app/posix_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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

namespace fs = std::filesystem;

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

// ---- Inherited descriptors --------------------------------------------------

// Open when the child starts, as a starter may leave them: the lowest number
// above the standard streams and one that select() cannot watch.
constexpr int kInheritedLow = 3;
constexpr int kInheritedHigh = 1500;

struct InheritedCase {
  const char* name;
  bool withoutCloseRange;  // the kernel lacks close_range (before Linux 5.9)
};

void PrintTo(const InheritedCase& c, std::ostream* out) { *out << c.name; }

// From here on close_range fails as on a kernel that lacks it.
bool RefuseCloseRange() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) return false;
  // A range with nothing in it, to see the refusal.
  return close_range(UINT_MAX - 1, UINT_MAX, 0) == -1 && errno == ENOSYS;
}

// In the child: exit code 0 when only 0 to 2 are left open, so that the next
// open takes 3; 1 otherwise.
[[noreturn]] void InheritCloseAndCheck(const InheritedCase& c, rlim_t descriptorLimit) {
  const rlimit limit{descriptorLimit, descriptorLimit};
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(kSetUpFailed);
  if (dup2(STDIN_FILENO, kInheritedLow) != kInheritedLow) _exit(kSetUpFailed);
  if (dup2(STDIN_FILENO, kInheritedHigh) != kInheritedHigh) _exit(kSetUpFailed);
  if (c.withoutCloseRange && !RefuseCloseRange()) _exit(kSetUpFailed);

  CloseInheritedDescriptors();

  for (int descriptor = 0; descriptor < static_cast<int>(descriptorLimit); ++descriptor) {
    const bool open = fcntl(descriptor, F_GETFD) != -1;
    if (open != (descriptor <= 2)) _exit(1);
  }
  _exit(open("/dev/null", O_RDONLY) == kInheritedLow ? 0 : 1);
}

class InheritedDescriptorsTest : public testing::TestWithParam<InheritedCase> {};

TEST_P(InheritedDescriptorsTest, OnlyTheStandardStreamsStay) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlim_t wanted = kInheritedHigh + 100;
  if (limit.rlim_max < wanted && geteuid() != 0) {
    GTEST_SKIP() << "descriptors up to " << kInheritedHigh << " are not allowed here";
  }
  EXPECT_EQ(ExitCodeOf(StatusOfChild([&] { InheritCloseAndCheck(GetParam(), wanted); })), 0)
      << "a descriptor above 2 is still open";
}

const InheritedCase kInheritedCases[] = {
    {"CloseRange", false},
    {"KernelWithoutCloseRange", true},
};
INSTANTIATE_TEST_SUITE_P(PosixProcess, InheritedDescriptorsTest,
                         testing::ValuesIn(kInheritedCases), test_support::CaseName());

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

// ---- Entering a folder ------------------------------------------------------

// Folders in the test's folder, made and removed one name at a time: the
// deep one's path is longer than one system call takes (PATH_MAX).
const std::string kDeepFolder = test_support::Repeat(std::string(99, 'd') + "/", 45) + "end";
static_assert(PATH_MAX == 4096);

// An open descriptor of `relative` under `base`, reached one name at a time;
// -1 when a step fails. `made` makes each missing folder on the way.
int OpenStepwise(int base, const std::string& relative, bool made, std::vector<int>* steps) {
  int folder = dup(base);
  size_t start = 0;
  while (folder >= 0 && start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string name = relative.substr(start, end - start);
    if (made) mkdirat(folder, name.c_str(), 0755);
    const int next = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (steps != nullptr) {
      steps->push_back(folder);
    } else {
      close(folder);
    }
    folder = next;
    start = end + 1;
  }
  return folder;
}

struct EnterCase {
  const char* name;
  std::string folder;  // "{test}" stands for the test folder's full path
  bool entered;
  std::string landing;  // where "." is then, under the test folder
};

void PrintTo(const EnterCase& c, std::ostream* out) { *out << c.name; }

const EnterCase kEnterCases[] = {
    {"DeeperThanOneCallTakes", kDeepFolder, true, kDeepFolder},
    {"FromTheRoot", "{test}/a/b", true, "a/b"},
    {"DoubledAndTrailingSlashes", "a//b/", true, "a/b"},
    {"WorkingFolderItself", "", true, ""},
    {"MissingStep", "a/missing/b", false, ""},
};

class EnterFolderTest : public testing::TestWithParam<EnterCase> {
 protected:
  void SetUp() override {
    base_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(base_, 0);
    for (const std::string& made : {std::string("a/b"), kDeepFolder}) {
      const int folder = OpenStepwise(base_, made, true, nullptr);
      ASSERT_GE(folder, 0) << "cannot make " << made.substr(0, 40) << "...";
      close(folder);
    }
  }
  // The deep folder is out of reach of the usual removal by path.
  void TearDown() override {
    std::vector<int> steps;
    const int deepest = OpenStepwise(base_, kDeepFolder, false, &steps);
    if (deepest >= 0) close(deepest);
    size_t end = kDeepFolder.size();
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
      const size_t start = kDeepFolder.rfind('/', end - 1);
      const size_t from = start == std::string::npos ? 0 : start + 1;
      unlinkat(*step, kDeepFolder.substr(from, end - from).c_str(), AT_REMOVEDIR);
      close(*step);
      end = start == std::string::npos ? 0 : start;
    }
    close(base_);
  }

  int base_ = -1;
  test_support::TempWorkFolder folder_;
};

TEST_P(EnterFolderTest, EntersOneNameAtATime) {
  const EnterCase& c = GetParam();
  std::string folder = c.folder;
  if (folder.rfind("{test}", 0) == 0) folder.replace(0, 6, folder_.path().string());
  EXPECT_EQ(EnterFolder(folder), c.entered);
  if (!c.entered) return;
  const int landing = OpenStepwise(base_, c.landing, false, nullptr);
  ASSERT_GE(landing, 0);
  struct stat expected {};
  struct stat now {};
  ASSERT_EQ(fstat(landing, &expected), 0);
  close(landing);
  ASSERT_EQ(stat(".", &now), 0);
  EXPECT_TRUE(SameFile(now, expected)) << "the working folder is not where the path leads";
}

INSTANTIATE_TEST_SUITE_P(PosixProcess, EnterFolderTest, testing::ValuesIn(kEnterCases),
                         test_support::CaseName());

// ---- The program file -------------------------------------------------------

// Each makes an entry of the working folder and gives its name.
std::string ProgramFileItself() {
  const std::string path = fs::read_symlink("/proc/self/exe").string();
  fs::current_path(fs::path(path).parent_path());
  return fs::path(path).filename().string();
}

std::string LinkToTheProgram() {
  fs::create_symlink(fs::read_symlink("/proc/self/exe"), "taskconv");
  return "taskconv";
}

std::string AnotherFile() {
  test_support::WriteFileBytes("taskconv", "not the program");
  return "taskconv";
}

std::string NoSuchEntry() { return "taskconv"; }

struct ProgramEntryCase {
  const char* name;
  std::string (*entry)();
  bool isProgram;
};

void PrintTo(const ProgramEntryCase& c, std::ostream* out) { *out << c.name; }

const ProgramEntryCase kProgramEntryCases[] = {
    {"ProgramFileItself", ProgramFileItself, true},
    {"LinkToTheProgram", LinkToTheProgram, false},
    {"AnotherFile", AnotherFile, false},
    {"NoSuchEntry", NoSuchEntry, false},
};

class ProgramEntryTest : public testing::TestWithParam<ProgramEntryCase> {
 protected:
  test_support::TempWorkFolder folder_;  // puts the working folder back too
};

TEST_P(ProgramEntryTest, OnlyTheProgramFileItselfCounts) {
  EXPECT_EQ(IsRunningProgram(GetParam().entry()), GetParam().isProgram);
}

INSTANTIATE_TEST_SUITE_P(PosixProcess, ProgramEntryTest, testing::ValuesIn(kProgramEntryCases),
                         test_support::CaseName());

// ---- Worker threads ---------------------------------------------------------

std::atomic<size_t> workerStackBytes{0};

void RecordStackSize() {
  pthread_attr_t attributes;
  size_t bytes = 1;  // told from "not yet" should the query fail
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &bytes);
    pthread_attr_destroy(&attributes);
  }
  workerStackBytes.store(bytes);
}

// The default stack of new threads shrunk as a small stack limit shrinks it:
// a worker still gets the usual 8 MiB.
TEST(WorkerThreadTest, StackSizeKeptWhateverTheDefault) {
  pthread_attr_t saved;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, size_t{112} << 10);
  ASSERT_EQ(pthread_setattr_default_np(&small), 0);
  pthread_attr_destroy(&small);

  workerStackBytes.store(0);
  const bool started = StartDetachedThread(RecordStackSize);
  const auto deadline = std::chrono::steady_clock::now() + test_support::kHangLimit;
  while (started && workerStackBytes.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pthread_setattr_default_np(&saved);
  pthread_attr_destroy(&saved);

  ASSERT_TRUE(started);
  EXPECT_GE(workerStackBytes.load(), size_t{8} << 20);
}

}  // namespace
