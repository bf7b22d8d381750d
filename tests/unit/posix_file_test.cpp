// The errno table, and writes that do not fit, made real with a file-size limit.
#include "app/posix_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
