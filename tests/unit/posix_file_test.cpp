// The errno table, opens that must not wait for the other end of a named pipe,
// and writes that do not fit, made real with a file-size limit.
#include "app/posix_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <ostream>
#include <string>

#include "app/errors.h"
#include "app/numbered_files.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::CaseName;

struct ErrnoCase {
  const char* name;
  int systemError;
  FileCall call;
  bool folderMissing;
  int32_t error;
};

void PrintTo(const ErrnoCase& c, std::ostream* out) { *out << c.name; }

class ErrnoTableTest : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(ErrnoTableTest, MapsToItsErrorNumber) {
  const ErrnoCase& c = GetParam();
  EXPECT_EQ(ErrorNumberFor(c.systemError, c.call, c.folderMissing), c.error);
}

constexpr FileCall kOpen = FileCall::kOpen;
constexpr FileCall kIo = FileCall::kReadWrite;

const ErrnoCase kErrnoCases[] = {
    {"OpenMissingFile", ENOENT, kOpen, false, 53},
    {"OpenMissingFolder", ENOENT, kOpen, true, 76},
    {"OpenNotADirectory", ENOTDIR, kOpen, false, 76},
    {"OpenAccess", EACCES, kOpen, false, 70},
    {"OpenPerm", EPERM, kOpen, false, 70},
    {"OpenReadOnlyFs", EROFS, kOpen, false, 70},
    {"OpenTextBusy", ETXTBSY, kOpen, false, 70},
    {"OpenIsDirectory", EISDIR, kOpen, false, 70},
    {"OpenBusy", EBUSY, kOpen, false, 70},
    {"OpenNoDeviceAddress", ENXIO, kOpen, false, 68},
    {"OpenNoDevice", ENODEV, kOpen, false, 68},
    {"OpenNoMedium", ENOMEDIUM, kOpen, false, 68},
    {"OpenNameTooLong", ENAMETOOLONG, kOpen, false, 53},
    {"OpenLoop", ELOOP, kOpen, false, 53},
    {"IoAccess", EACCES, kIo, false, 70},
    {"IoPerm", EPERM, kIo, false, 70},
    {"IoNoSpace", ENOSPC, kIo, false, 75},
    {"IoTooBig", EFBIG, kIo, false, 75},
    {"IoError", EIO, kIo, false, 75},
    {"IoMissing", ENOENT, kIo, false, 75},
};
INSTANTIATE_TEST_SUITE_P(PosixFile, ErrnoTableTest, ::testing::ValuesIn(kErrnoCases), CaseName());

// Each open comes back at once, whoever is at the pipe's other end, and leaves
// a descriptor whose reads and writes wait as they would for any open.
enum class Target { kFile, kPipe, kPipeWithReader };

struct OpenCase {
  const char* name;
  Target target;
  bool output;
  int32_t error;
  int64_t size;  // after a successful open
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.name; }

class OpenTest : public ::testing::TestWithParam<OpenCase> {
 protected:
  void TearDown() override {
    if (reader_ >= 0) close(reader_);
  }

  test_support::TempWorkFolder folder_;
  int reader_ = -1;
};

TEST_P(OpenTest, NeverWaitsForThePipesOtherEnd) {
  const OpenCase& c = GetParam();
  const std::string path = (folder_.path() / "file").string();
  if (c.target == Target::kFile) {
    test_support::WriteFileBytes(path, "12,3");
  } else {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  }
  if (c.target == Target::kPipeWithReader) {
    reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader_, 0);
  }
  auto opening = std::async(std::launch::async, [&] {
    return c.output ? PosixOpenOutput(path.c_str()) : PosixOpenInput(path.c_str());
  });
  if (opening.wait_for(test_support::kHangLimit) != std::future_status::ready) {
    ADD_FAILURE() << "the open waits for the other end of the pipe";
    // Both ends at once: lets the waiting open return, so that the test ends.
    reader_ = open(path.c_str(), O_RDWR | O_NONBLOCK);
  }
  PosixOpenResult opened = opening.get();
  EXPECT_EQ(opened.error, c.error);
  EXPECT_EQ(opened.handle != kNoHandle, c.error == 0);
  if (opened.handle == kNoHandle) return;
  EXPECT_EQ(PosixFileSize(opened.handle), c.size);
  EXPECT_EQ(fcntl(opened.handle, F_GETFL) & O_NONBLOCK, 0);
  PosixClose(opened.handle);
}

const OpenCase kOpenCases[] = {
    {"FileForInput", Target::kFile, false, 0, 4},
    {"FileForOutputEmptied", Target::kFile, true, 0, 0},
    {"PipeNoOneWritesToForInput", Target::kPipe, false, 0, 0},
    {"PipeNoOneReadsForOutput", Target::kPipe, true, 68, 0},  // ENXIO: no reader
    {"PipeWithReaderForOutput", Target::kPipeWithReader, true, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(PosixFile, OpenTest, ::testing::ValuesIn(kOpenCases), CaseName());

// A disk that fills up part way through a line: the file may grow to `limit`
// bytes only. What fitted stays, and no line end follows a failed text.
struct FullDiskCase {
  const char* name;
  rlim_t limit;
  const char* text;
  const char* expected;
};

void PrintTo(const FullDiskCase& c, std::ostream* out) { *out << c.name; }

class FullDiskTest : public ::testing::TestWithParam<FullDiskCase> {
 protected:
  void SetUp() override {
    pendingError = 0;
    CloseFile(0, 0);
    std::string pattern = (fs::temp_directory_path() / "posix_file_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    pendingError = 0;
    CloseFile(0, 0);
    fs::remove_all(folder_);
  }
  // Only the write runs under the limit: it also binds this process's output.
  static void WriteLineLimited(const char* text, rlim_t limit) {
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited{limit, saved.rlim_max};
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
    WriteLine(2, text, 0, 0, 1);
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldHandler);
  }

  fs::path folder_;
};

TEST_P(FullDiskTest, KeepsWhatFittedAndRecords75) {
  const std::string path = (folder_ / "doc.kml").string();
  OpenFile(path, kModeOutput, 0, 0, 2, 0, 0);
  ASSERT_EQ(pendingError, 0);
  WriteLineLimited(GetParam().text, GetParam().limit);
  EXPECT_EQ(pendingError, 75);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            GetParam().expected);
}

const FullDiskCase kFullDiskCases[] = {
    {"TextCutShort", 5, "abcdefgh", "abcde"},
    {"TextFitsNothing", 0, "abc", ""},
    {"LineEndCutShort", 9, "abcdefgh", "abcdefgh\r"},
    {"EmptyTextLineEndCutShort", 1, "", "\r"},
};
INSTANTIATE_TEST_SUITE_P(PosixFile, FullDiskTest, ::testing::ValuesIn(kFullDiskCases), CaseName());

}  // namespace
