// The run as a whole: its end, the opening of the two files and what a failed
// open leads to, the waypoint literals, and the field index rule.
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/test_support.h"

namespace {

using test_support::ErrorAtStep;
using test_support::FileBytes;
using test_support::kKmlFile;
using test_support::kTaskFile;
using test_support::RunConverter;
using test_support::WriteFileBytes;

using ConversionRun = test_support::ConverterRunTest<>;

// A four-field task runs to its end with no dialog. IsEndOfFile on a number that is not open
// records 52. pendingError is cleared before each call, so the 52 it then holds can only come from
// that call.
TEST_F(ConversionRun, NormalRunEndsByItselfWithBothFilesClosed) {
  WriteFileBytes(kTaskFile, "1.5,2.5,3.5,4.5");
  test_support::RunResult run = RunConverter();
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_TRUE(run.closeRequest);
  EXPECT_TRUE(run.converterAck);
  for (int32_t fileNumber : {1, 2}) {
    pendingError = 0;
    IsEndOfFile(fileNumber);
    EXPECT_EQ(pendingError, 52) << "file number " << fileNumber << " is still open";
  }
}

// An empty task file still lets the run pass step nine. The size checks also catch bytes after a
// NUL, where the comparison with a C string stops. The suffix ends in a carriage return and has no
// line feed.
TEST_F(ConversionRun, WaypointLiteralsAfterStepNine) {
  WriteFileBytes(kTaskFile, "");
  RunConverter();
  const ConverterState& state = ConverterVariables();
  EXPECT_EQ(state.waypointPrefix, "<Placemark><Point><coordinates>");
  EXPECT_EQ(state.waypointPrefix.size(), 31u);
  EXPECT_EQ(state.waypointMiddle, ",0</coordinates></Point><name>KWF");
  EXPECT_EQ(state.waypointMiddle.size(), 33u);
  EXPECT_EQ(state.waypointSuffix, "</name></Placemark>\r");
  EXPECT_EQ(state.waypointSuffix.size(), 20u);
}

// No at step 3 ends the run before step 4: the document is neither created
// nor emptied.
struct MissingTaskCase {
  const char* name;
  // nullopt: no document exists before the run.
  std::optional<std::string> documentBefore;
};

void PrintTo(const MissingTaskCase& c, std::ostream* out) { *out << c.name; }

const MissingTaskCase kMissingTaskCases[] = {
    {"NoDocumentBefore", std::nullopt},
    {"DocumentBefore", "<kml>former</kml>\r\n"},
};

class MissingTaskNo
    : public test_support::ConverterRunTest<testing::TestWithParam<MissingTaskCase>> {};

// No at the step-3 dialog ends the run after that one dialog. The document then exists only if the
// case wrote one, and it keeps the same bytes.
TEST_P(MissingTaskNo, LeavesDocumentAlone) {
  const std::optional<std::string>& before = GetParam().documentBefore;
  if (before) WriteFileBytes(kKmlFile, *before);
  test_support::RunResult run = RunConverter({kIdNo});
  EXPECT_EQ(run.errors, (std::vector<ErrorAtStep>{{53, 3}}));
  ASSERT_EQ(run.boxes.size(), 1u);
  EXPECT_EQ(run.boxes[0].text, "Line: 3 (in main module)\nFile not found\nContinue?");
  EXPECT_TRUE(run.closeRequest);
  EXPECT_EQ(std::filesystem::exists(kKmlFile), before.has_value());
  if (before) {
    EXPECT_EQ(FileBytes(kKmlFile), *before);
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, MissingTaskNo, testing::ValuesIn(kMissingTaskCases),
                         test_support::CaseName());

// After Yes at step 3 file number 1 stays free: every pass of the scan fails
// at its loop test and at its read, until No.
const std::vector<ErrorAtStep> kUnopenedTaskDialogs = {{53, 3}, {52, 12}, {52, 13}, {52, 12},
                                                       {52, 13}};

// Four Yes answers carry the run past step 3 and through two scan passes, each failing with 52 at
// step 12 and again at step 13; the run stops at the fifth dialog. The document written beforehand
// is emptied, although the task never opened.
TEST_F(ConversionRun, MissingTaskYesEmptiesDocumentAndScanFailsEachPass) {
  WriteFileBytes(kKmlFile, "<kml>former</kml>\r\n");
  test_support::RunResult run = RunConverter({kIdYes, kIdYes, kIdYes, kIdYes});
  EXPECT_EQ(run.errors, kUnopenedTaskDialogs);
  EXPECT_EQ(run.boxes.back().text, "Line: 13 (in main module)\nBad file name or number\nContinue?");
  EXPECT_TRUE(std::filesystem::exists(kKmlFile));
  EXPECT_EQ(FileBytes(kKmlFile), "");
}

// The hook writes the task file while the step-3 dialog is up, yet the run shows the same dialogs
// as when the file is missing: the open is not tried again after Yes. The file is left in place.
TEST_F(ConversionRun, TaskFileAppearingAfterYesIsNotOpened) {
  test_support::ResetConverterWorld({kIdYes, kIdYes, kIdYes, kIdYes});
  test_support::OnBoxShown([](const test_support::ShownBox& box) {
    if (box.step == 3) WriteFileBytes(kTaskFile, "1,2,3");
  });
  test_support::ConverterThread thread([] { ConvertTask(); });
  thread.Join();
  EXPECT_EQ(test_support::ShownErrors(), kUnopenedTaskDialogs);
  EXPECT_TRUE(std::filesystem::exists(kTaskFile));
}

// A folder at the task's path fails the open with 70 rather than 53. After that the scan fails as
// in the missing case, and two Yes answers allow three dialogs.
TEST_F(ConversionRun, TaskFileThatIsFolderLeavesNumberOneFree) {
  std::filesystem::create_directory(kTaskFile);
  test_support::RunResult run = RunConverter({kIdYes, kIdYes});
  EXPECT_EQ(run.errors, (std::vector<ErrorAtStep>{{70, 3}, {52, 12}, {52, 13}}));
  EXPECT_EQ(FileBytes(kKmlFile), "");
}

// The field index rule: the rounding, the range check, and both as the
// converter applies them.
struct RoundCase {
  const char* name;
  long double value;
  int64_t rounded;
};

void PrintTo(const RoundCase& c, std::ostream* out) { *out << c.name; }

// With a 53-bit significand, 2^63 - 1, 2^63 + 1 and 2^64 - 1 would round to a power of two, and
// those rows would then test something else.
static_assert(std::numeric_limits<long double>::digits >= 64,
              "the cases near 2^64 need a 64-bit significand");
constexpr long double kTwo63 = 9223372036854775808.0L;
constexpr long double kTwo64 = 18446744073709551616.0L;
// The int64_t with only its top bit set, which the table expects for 2^64, for values below -2^63,
// for both infinities and for NaN.
constexpr int64_t kTopBit = std::numeric_limits<int64_t>::min();

// Ties go to the even neighbour: 2.5 gives 2, 1000.5 gives 1000 and -0.5 gives 0. From 2^63 up to
// 2^64 - 1, the result is the unsigned value's bits read as signed: 2^63 + 1 gives kTopBit | 1,
// and 2^64 - 1 gives -1. 2^63 - 0.5 ties to the even 2^63, so it also gives kTopBit.
const RoundCase kRoundCases[] = {
    {"Zero", 0.0L, 0},
    {"Thousand", 1000.0L, 1000},
    {"HalfToEvenDown", 2.5L, 2},
    {"HalfToEvenUp", 3.5L, 4},
    {"OneAndAHalf", 1.5L, 2},
    {"ThousandAndAHalf", 1000.5L, 1000},
    {"ThousandOneAndAHalf", 1001.5L, 1002},
    {"JustBelowHalf", 0.49999999999L, 0},
    {"JustAboveHalf", 0.50000000001L, 1},
    {"MinusHalf", -0.5L, 0},
    {"MinusOneAndAHalf", -1.5L, -2},
    {"MinusOne", -1.0L, -1},
    {"LargestSigned", kTwo63 - 1, std::numeric_limits<int64_t>::max()},
    {"HalfBelowTwo63GoesToEven", kTwo63 - 0.5L, kTopBit},
    {"Two63ReadAsUnsigned", kTwo63, kTopBit},
    {"AboveTwo63ReadAsUnsigned", kTwo63 + 1, kTopBit | 1},
    {"LargestBelowTwo64", kTwo64 - 1, -1},
    {"Two64", kTwo64, kTopBit},
    {"LowestSigned", -kTwo63, kTopBit},
    {"BelowLowestSigned", -kTwo63 - 2, kTopBit},
    {"Infinity", std::numeric_limits<long double>::infinity(), kTopBit},
    {"MinusInfinity", -std::numeric_limits<long double>::infinity(), kTopBit},
    {"NotANumber", std::numeric_limits<long double>::quiet_NaN(), kTopBit},
};

class RoundIndexTable : public testing::TestWithParam<RoundCase> {};

TEST_P(RoundIndexTable, RoundsHalfToEven) {
  EXPECT_EQ(RoundIndex(GetParam().value), GetParam().rounded);
}

INSTANTIATE_TEST_SUITE_P(Values, RoundIndexTable, testing::ValuesIn(kRoundCases),
                         test_support::CaseName());

struct EntryCase {
  const char* name;
  float index;
  int entry;
  // The recorded error number: 9 (Subscript out of range) when the index is refused.
  int32_t error;  // 0: none
};

void PrintTo(const EntryCase& c, std::ostream* out) { *out << c.name; }

// Entries run from 0 to 1000 after rounding. 1000.5 ties down to 1000 and passes, 1001.5 ties up
// to 1002 and fails, -0.5 ties to 0 and passes, and -1 fails. A refused index gives entry 0, and
// 16777216 is refused like any value above 1000.
const EntryCase kEntryCases[] = {
    {"Zero", 0.0f, 0, 0},
    {"Thousand", 1000.0f, 1000, 0},
    {"ThousandOne", 1001.0f, 0, 9},
    {"TwoAndAHalf", 2.5f, 2, 0},
    {"ThreeAndAHalf", 3.5f, 4, 0},
    {"ThousandAndAHalf", 1000.5f, 1000, 0},
    {"ThousandOneAndAHalf", 1001.5f, 0, 9},
    {"MinusHalf", -0.5f, 0, 0},
    {"MinusOne", -1.0f, 0, 9},
    {"NotANumber", std::numeric_limits<float>::quiet_NaN(), 0, 9},
    {"Infinity", std::numeric_limits<float>::infinity(), 0, 9},
    {"MinusInfinity", -std::numeric_limits<float>::infinity(), 0, 9},
    {"Two63", 9223372036854775808.0f, 0, 9},
    {"Two64", 18446744073709551616.0f, 0, 9},
    {"CounterLimit", 16777216.0f, 0, 9},
};

class FieldEntryTable : public testing::TestWithParam<EntryCase> {
 protected:
  // FieldEntry writes these globals when it refuses an index. Both are cleared before and after
  // each row, so one row's error cannot reach the next row or another test.
  void SetUp() override {
    pendingError = 0;
    eventFlag = false;
  }
  void TearDown() override {
    pendingError = 0;
    eventFlag = false;
  }
};

TEST_P(FieldEntryTable, GivesEntryOrRecordsError) {
  EXPECT_EQ(FieldEntry(GetParam().index), GetParam().entry);
  EXPECT_EQ(pendingError, GetParam().error);
  // eventFlag is raised exactly when an error is recorded.
  EXPECT_EQ(eventFlag.load(), GetParam().error != 0);
}

INSTANTIATE_TEST_SUITE_P(Values, FieldEntryTable, testing::ValuesIn(kEntryCases),
                         test_support::CaseName());

struct CheckCase {
  const char* name;
  uint64_t index;
  uint64_t checked;
  int32_t error;
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.name; }

// Against kMaxNumberFields, 1000 is the last accepted index and 1001 the first refused one.
// Indexes with the top bit set, which would be negative as signed values, are refused as well. A
// refused index gives 0.
const CheckCase kCheckCases[] = {
    {"First", 0, 0, 0},
    {"Last", 1000, 1000, 0},
    {"OnePast", 1001, 0, 9},
    {"TopBitOnly", uint64_t{1} << 63, 0, 9},
    {"AllBits", ~uint64_t{0}, 0, 9},
};

class CheckIndexCases : public testing::TestWithParam<CheckCase> {
 protected:
  void TearDown() override {
    pendingError = 0;
    eventFlag = false;
  }
};

TEST_P(CheckIndexCases, ChecksAgainstCount) {
  // Cleared before the call, since this fixture has no SetUp.
  pendingError = 0;
  EXPECT_EQ(CheckIndex(GetParam().index, kMaxNumberFields), GetParam().checked);
  EXPECT_EQ(pendingError, GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(Values, CheckIndexCases, testing::ValuesIn(kCheckCases),
                         test_support::CaseName());

}  // namespace
