// Numbered files on real files in a fresh temp folder.
#include "app/numbered_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/errors.h"
#include "app/posix_file.h"
#include "app/run_flags.h"
#include "tests/unit/test_support.h"

namespace {

namespace fs = std::filesystem;

using test_support::CaseName;

// The pending error is cleared before CloseFile(0, 0) because, as
// PendingErrorStopsAllButIsEndOfFile shows, a pending error makes CloseFile do nothing.
// CloseFile(0, 0) closes every numbered file and returns its descriptors. Without this, one test's
// open numbers would carry into the next.
void ResetFiles() {
  pendingError = 0;
  eventFlag.store(false);
  CloseFile(0, 0);
}

// Binary mode writes the bytes exactly, with no line-end translation, and replaces any earlier
// contents.
void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, since both iterators are then at the end.
std::string FileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads as the converter's scan does, one byte per pass; `limit` stops a scan
// whose end never comes.
std::string Scan(int32_t fileNumber, size_t limit) {
  std::string bytes;
  // IsEndOfFile is tested first, so the end test that finds the end still runs when the limit is
  // exactly the file's size. For "12" with limit 3: two reads, then the third end test stops the
  // loop.
  while (IsEndOfFile(fileNumber) == 0 && pendingError == 0 && bytes.size() < limit) {
    bytes += ReadBytes(1, fileNumber, 1);
  }
  return bytes;
}

// Each test gets a fresh folder and a cleared file table, so numbers, errors and files never leak
// between tests.
class NumberedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFiles();
    std::string pattern = (fs::temp_directory_path() / "numbered_files_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder's real name. The
    // ASSERT ends the test before any file is opened if the folder cannot be made.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // Open files are closed before the folder that holds them is removed.
    ResetFiles();
    fs::remove_all(folder_);
  }
  std::string PathOf(const std::string& leaf) const { return (folder_ / leaf).string(); }
  void OpenInput(const std::string& leaf, const std::string& bytes, int32_t number) {
    WriteFile(PathOf(leaf), bytes);
    OpenFile(PathOf(leaf), kModeInput, 0, 0, number, 0, 0);
  }

  fs::path folder_;
};

struct ScanCase {
  const char* name;
  std::string contents;
  std::string expected;
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

class ScanTest : public NumberedFilesTest, public ::testing::WithParamInterface<ScanCase> {};

// The end shows right after the last byte (or the last before a 26) is taken:
// a scan that read once more would record 62.
TEST_P(ScanTest, ReadsUpToTheEndAndNoFurther) {
  const ScanCase& c = GetParam();
  // Number 1 is opened for input on the case's contents.
  OpenInput("task.xctsk", c.contents, 1);
  ASSERT_EQ(pendingError, 0);
  // The limit leaves room for one read past the end, so a scan that misses the end would collect
  // an extra read instead of stopping.
  EXPECT_EQ(Scan(1, c.contents.size() + 1), c.expected);
  EXPECT_EQ(pendingError, 0);
  // A read past the end gives no bytes and records 62.
  EXPECT_EQ(ReadBytes(1, 1, 1), "");
  EXPECT_EQ(pendingError, 62);
  // Cleared so that the next check starts with no pending error.
  pendingError = 0;
  EXPECT_EQ(IsEndOfFile(1), -1);  // the failed read moved nothing
}

// Byte 26 ends the data wherever it stands, and nothing after it is read. "12", 26, "34" gives
// "12". Every other byte, including 0, line ends and bytes above 127, comes through unchanged.
const ScanCase kScanCases[] = {
    {"Empty", "", ""},
    {"FirstByte26", std::string("\x1a") + "12,3", ""},
    {"Byte26AfterBytes", std::string("12") + "\x1a" + "34", "12"},
    {"OneDigit", "7", "7"},
    {"Digits", "4.5,-6", "4.5,-6"},
    {"OtherBytesUnchanged", std::string("\0\n\r\x7f\x80\xff", 6), std::string("\0\n\r\x7f\x80\xff", 6)},
};
INSTANTIATE_TEST_SUITE_P(NumberedFiles, ScanTest, ::testing::ValuesIn(kScanCases), CaseName());

// The end test's size, the byte and the look-ahead: three calls a byte, and one
// more for the end test that finds the end.
TEST_F(NumberedFilesTest, ScanCostsThreeSystemCallsPerByte) {
  const std::string contents = "0123456789,9.5";
  OpenInput("task.xctsk", contents, 1);
  uint64_t before = PosixCallCount();
  // The limit equals the size, so the loop stops on the end test, which is the "+1" counted below.
  // "0123456789,9.5" is 14 bytes, so 3 × 14 + 1 = 43 calls.
  ASSERT_EQ(Scan(1, contents.size()), contents);
  EXPECT_EQ(PosixCallCount() - before, 3 * contents.size() + 1);
}

// File 1 ("12") is open for input and file 2 for output; each case breaks one
// number or mode rule, and both files must come out of it untouched.
struct NumberCase {
  const char* name;
  // Gets the task file's full path, for the cases that open it again.
  void (*run)(const std::string& taskPath);
  int32_t error;
};

void PrintTo(const NumberCase& c, std::ostream* out) { *out << c.name; }

class NumberRuleTest : public NumberedFilesTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberRuleTest, RecordsItsErrorAndTouchesNoFile) {
  // File 1 holds "12", so the scan after the case shows whether anything was consumed.
  OpenInput("task.xctsk", "12", 1);
  OpenFile(PathOf("doc.kml"), kModeOutput, 0, 0, 2, 0, 0);
  ASSERT_EQ(pendingError, 0);
  GetParam().run(PathOf("task.xctsk"));
  EXPECT_EQ(pendingError, GetParam().error);
  pendingError = 0;
  // Both bytes are still there, so the case read nothing from file 1.
  EXPECT_EQ(Scan(1, 3), "12");
  EXPECT_EQ(pendingError, 0);
  EXPECT_EQ(FileBytes(PathOf("doc.kml")), "");
  // The rejected output open on number 1 left the task file's contents intact.
  EXPECT_EQ(FileBytes(PathOf("task.xctsk")), "12");
}

// Number 3 is never opened and gives 52. Closing it is no error, and number 0 is refused with 52.
// Opening on the already bound number 1 gives 55. Using a file against its mode gives 62 for a
// read and 54 for a write. A negative read count gives 52.
const NumberCase kNumberCases[] = {
    {"IsEndOfFileUnopened", [](const std::string&) { EXPECT_EQ(IsEndOfFile(3), 0); }, 52},
    {"ReadBytesUnopened", [](const std::string&) { EXPECT_EQ(ReadBytes(1, 3, 1), ""); }, 52},
    {"WriteLineUnopened", [](const std::string&) { WriteLine(3, "x", 0, 0, 1); }, 52},
    {"CloseFileUnopened", [](const std::string&) { CloseFile(3, 1); }, 0},
    {"OpenNumberZero",
     [](const std::string& task) { OpenFile(task, kModeInput, 0, 0, 0, 0, 0); }, 52},
    {"OpenBoundNumber",
     [](const std::string& task) { OpenFile(task, kModeOutput, 0, 0, 1, 0, 0); }, 55},
    {"ReadBytesFromOutput", [](const std::string&) { EXPECT_EQ(ReadBytes(1, 2, 1), ""); }, 62},
    {"WriteLineToInput", [](const std::string&) { WriteLine(1, "x", 0, 0, 1); }, 54},
    {"ReadBytesNegativeCount", [](const std::string&) { EXPECT_EQ(ReadBytes(-1, 1, 1), ""); }, 52},
};
INSTANTIATE_TEST_SUITE_P(NumberedFiles, NumberRuleTest, ::testing::ValuesIn(kNumberCases), CaseName());

struct OutputCase {
  const char* name;
  std::optional<std::string> before;  // none: the document is missing
  std::vector<std::string> lines;
  std::string expected;
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class OutputTest : public NumberedFilesTest, public ::testing::WithParamInterface<OutputCase> {};

// The bytes are in the file before it is closed: nothing is held back.
TEST_P(OutputTest, WritesEachLineAtOnceWithCrLf) {
  const OutputCase& c = GetParam();
  // The document is written first only when the case gives earlier contents.
  if (c.before) WriteFile(PathOf("doc.kml"), *c.before);
  OpenFile(PathOf("doc.kml"), kModeOutput, 0, 0, 2, 0, 0);
  for (const std::string& line : c.lines) WriteLine(2, line, 0, 0, 1);
  EXPECT_EQ(pendingError, 0);
  // Read while number 2 is still open.
  EXPECT_EQ(FileBytes(PathOf("doc.kml")), c.expected);
}

// Opening for output cuts away longer old contents. Each line gets CR LF even when it already ends
// in CR: "x\r" becomes "x\r\r\n".
const OutputCase kOutputCases[] = {
    {"MissingIsCreated", std::nullopt, {}, ""},
    {"ExistingIsEmptied", "<old>\r\nlonger than the new\r\n", {"ab"}, "ab\r\n"},
    {"EmptyTextOnlyLineEnd", "", {""}, "\r\n"},
    {"TextEndingInCr", std::nullopt, {"x\r"}, "x\r\r\n"},
    {"LinesInOrder", std::nullopt, {"<a>", "", "</a>"}, "<a>\r\n\r\n</a>\r\n"},
};
INSTANTIATE_TEST_SUITE_P(NumberedFiles, OutputTest, ::testing::ValuesIn(kOutputCases), CaseName());

struct OpenFailureCase {
  const char* name;
  const char* leaf;  // in a folder that holds the folder "dir" and the file "plain"
  int32_t mode;
  int32_t error;
};

void PrintTo(const OpenFailureCase& c, std::ostream* out) { *out << c.name; }

class OpenFailureTest : public NumberedFilesTest,
                        public ::testing::WithParamInterface<OpenFailureCase> {};

TEST_P(OpenFailureTest, RecordsItsErrorAndLeavesTheNumberFree) {
  fs::create_directory(PathOf("dir"));
  WriteFile(PathOf("plain"), "5");
  OpenFile(PathOf(GetParam().leaf), GetParam().mode, 0, 0, 1, 0, 0);
  EXPECT_EQ(pendingError, GetParam().error);
  pendingError = 0;
  // Reusing number 1 on a readable file proves the failed open left it unbound.
  OpenFile(PathOf("plain"), kModeInput, 0, 0, 1, 0, 0);
  EXPECT_EQ(pendingError, 0);
  EXPECT_EQ(Scan(1, 2), "5");
}

// A missing file gives 53. A missing folder, or a plain file used as a folder, gives 76. A folder
// opened as a file gives 70 in either mode.
const OpenFailureCase kOpenFailureCases[] = {
    {"MissingInput", "missing.xctsk", kModeInput, 53},
    {"MissingFolderInput", "nofolder/task.xctsk", kModeInput, 76},
    {"MissingFolderOutput", "nofolder/doc.kml", kModeOutput, 76},
    {"FileAsFolder", "plain/doc.kml", kModeOutput, 76},
    {"DirectoryAsInput", "dir", kModeInput, 70},
    {"DirectoryAsOutput", "dir", kModeOutput, 70},
};
INSTANTIATE_TEST_SUITE_P(NumberedFiles, OpenFailureTest, ::testing::ValuesIn(kOpenFailureCases), CaseName());

TEST_F(NumberedFilesTest, ReadOnlyDocumentKeepsItsContents) {
  const std::string path = PathOf("doc.kml");
  WriteFile(path, "old");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // If append still opens, file modes are not enforced for this user and the refusal cannot be
  // seen.
  if (std::ofstream(path, std::ios::app).is_open()) {
    GTEST_SKIP() << "this user may write a read-only file (root ignores modes); "
                    "the end-to-end tests cover it as an unprivileged user";
  }
  OpenFile(path, kModeOutput, 0, 0, 2, 0, 0);
  EXPECT_EQ(pendingError, 70);
  // The refused output open did not empty the file.
  EXPECT_EQ(FileBytes(path), "old");
  pendingError = 0;
  WriteLine(2, "x", 0, 0, 1);
  EXPECT_EQ(pendingError, 52);  // the number stayed free
}

// Every write to /dev/full fails: only the text's write may be tried.
TEST_F(NumberedFilesTest, FailedTextWriteGetsNoLineEnd) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this system";
  // Opening doc.kml for output then opens /dev/full through the link.
  fs::create_symlink("/dev/full", PathOf("doc.kml"));
  OpenFile(PathOf("doc.kml"), kModeOutput, 0, 0, 2, 0, 0);
  ASSERT_EQ(pendingError, 0);
  uint64_t before = PosixCallCount();
  WriteLine(2, "<kml>", 0, 0, 1);
  EXPECT_EQ(pendingError, 75);
  // Exactly one system call, the failed text write, so no line-end write followed it.
  EXPECT_EQ(PosixCallCount() - before, 1u);
}

size_t OpenDescriptors() {
  // Both counts are taken the same way, so any descriptor the listing itself holds cancels out.
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"),
                                           fs::directory_iterator()));
}

TEST_F(NumberedFilesTest, CloseFreesNumbersAndDescriptors) {
  size_t baseline = OpenDescriptors();
  OpenInput("task.xctsk", "1", 1);
  OpenFile(PathOf("doc.kml"), kModeOutput, 0, 0, 2, 0, 0);
  CloseFile(1, 1);
  // Closing a number that is already free records no error.
  CloseFile(1, 1);
  EXPECT_EQ(pendingError, 0);
  // The freed number gives 0 and records 52, as a never-opened one does.
  EXPECT_EQ(IsEndOfFile(1), 0);
  EXPECT_EQ(pendingError, 52);
  pendingError = 0;
  OpenFile(PathOf("task.xctsk"), kModeInput, 0, 0, 1, 0, 0);
  EXPECT_EQ(pendingError, 0);
  // Closes file 1 again and file 2, which brings the descriptor count back to the baseline.
  CloseFile(0, 0);
  EXPECT_EQ(OpenDescriptors(), baseline);
  WriteLine(2, "x", 0, 0, 1);
  EXPECT_EQ(pendingError, 52);
}

TEST_F(NumberedFilesTest, PendingErrorStopsAllButIsEndOfFile) {
  OpenInput("task.xctsk", "12", 1);
  OpenFile(PathOf("doc.kml"), kModeOutput, 0, 0, 2, 0, 0);
  // While error 5 is pending, every call below is skipped. Even IsEndOfFile on the unopened number
  // 3 leaves 5 as the recorded error.
  RaiseError(5);
  OpenFile(PathOf("new.kml"), kModeOutput, 0, 0, 3, 0, 0);
  EXPECT_EQ(ReadBytes(1, 1, 1), "");
  WriteLine(2, "x", 0, 0, 1);
  CloseFile(1, 1);
  CloseFile(0, 0);
  EXPECT_EQ(IsEndOfFile(1), 0);
  EXPECT_EQ(IsEndOfFile(3), 0);
  EXPECT_EQ(pendingError, 5);
  // The skipped open created no file.
  EXPECT_FALSE(fs::exists(PathOf("new.kml")));
  EXPECT_EQ(FileBytes(PathOf("doc.kml")), "");
  pendingError = 0;
  // The skipped CloseFile left number 1 open.
  EXPECT_EQ(Scan(1, 3), "12");  // still open, nothing was read
  WriteLine(2, "y", 0, 0, 1);
  // Number 2 was also still open, and the skipped write added nothing before "y".
  EXPECT_EQ(FileBytes(PathOf("doc.kml")), "y\r\n");
  EXPECT_EQ(pendingError, 0);
}

}  // namespace
