// The scan of the task file into NumberFields: which bytes are kept, where a
// field ends, where the input ends, and the dialogs of fields past entry 1000.
#include <ostream>
#include <string>
#include <vector>

#include "tests/unit/test_support.h"

namespace {

using namespace std::string_literals;
using test_support::ErrorAtStep;
using test_support::FilledFields;
using test_support::kTaskFile;
using test_support::RunConverter;

struct ScanCase {
  const char* name;
  std::string task;
  float fieldIndex;
  std::vector<std::string> fields;  // entries from 0; every later one is empty
};

void PrintTo(const ScanCase& c, std::ostream* out) { *out << c.name; }

std::string EveryByteOnce(bool endOfTextLast) {
  std::string bytes;
  for (int value = 0; value < 256; ++value) {
    if (endOfTextLast && value == 26) continue;
    bytes.push_back(static_cast<char>(value));
  }
  if (endOfTextLast) bytes.push_back('\x1a');
  return bytes;
}

const ScanCase kScanCases[] = {
    {"WorkedExample",
     "{\"p\":[\r\n{\"y\":45.9,\"x\":-6.25},\r\n{\"y\":46,\"x\":7.1e2}\r\n]}\r\n",
     3,
     {"45.9", "6.25", "46", "7.12"}},
    {"Empty", "", 0, {}},
    {"FirstByteEndOfText", "\x1a" "1,2", 0, {}},
    {"EndOfTextLater", "1,2\x1a" "3,4", 1, {"1", "2"}},
    {"CommasOnly", ",,,,", 4, {}},
    {"SingleNumber", "7", 0, {"7"}},
    {"TwoCommasInARow", "1,,2", 2, {"1", "", "2"}},
    {"TrailingComma", "1,2,", 2, {"1", "2"}},
    {"SignAndExponent", "-12.5e3", 0, {"12.53"}},
    {"PlusSign", "+7", 0, {"7"}},
    {"CapitalExponent", "1E-5", 0, {"15"}},
    {"TwoPoints", "1.2.3", 0, {"1.2.3"}},
    {"LonePoint", ".", 0, {"."}},
    {"CommaSplitsNumber", "1,234", 1, {"1", "234"}},
    {"LineEndJoinsDigits", "12\r\n34", 0, {"1234"}},
    {"CrLfLineEnds", "1,2,\r\n3,4\r\n", 3, {"1", "2", "3", "4"}},
    {"LfLineEnds", "1,2,\n3,4\n", 3, {"1", "2", "3", "4"}},
    {"CrLineEnds", "1,2,\r3,4\r", 3, {"1", "2", "3", "4"}},
    {"NoLineEnds", "1,2,3,4", 3, {"1", "2", "3", "4"}},
    {"BlanksInsideNumber", "4 5", 0, {"45"}},
    {"DigitInsideWord", "TP1,TP12", 1, {"1", "12"}},
    {"ByteZeroAndHighBytes", "1\0"s "2\x80\xff" "3", 0, {"123"}},
    {"ByteOrderMark", "\xef\xbb\xbf" "1,2", 1, {"1", "2"}},
    // Byte 26 comes before every digit, point and comma: nothing is read.
    {"EveryByteAscending", EveryByteOnce(false), 0, {}},
    // Comma (44), point (46), slash, then the digits 48 to 57.
    {"EveryByteEndOfTextLast", EveryByteOnce(true), 1, {"", ".0123456789"}},
};

class ScanTable : public test_support::ConverterRunTest<testing::TestWithParam<ScanCase>> {};

TEST_P(ScanTable, FillsFieldsWithoutDialog) {
  test_support::WriteFileBytes(kTaskFile, GetParam().task);
  test_support::RunResult run = RunConverter();
  EXPECT_TRUE(run.errors.empty());
  EXPECT_EQ(ConverterVariables().fieldIndex, GetParam().fieldIndex);
  EXPECT_EQ(FilledFields(), GetParam().fields);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ScanTable, testing::ValuesIn(kScanCases),
                         test_support::CaseName());

// Past entry 1000 each digit or point is dropped with error 9 under its own
// step; commas go on counting. Entry 0 holds 42 to show no fallback reaches it.
struct OverflowCase {
  const char* name;
  std::string tail;  // after "42" and the commas
  int commas;
  float fieldIndex;
  std::vector<ErrorAtStep> scanDialogs;
  std::string entry1000;
};

void PrintTo(const OverflowCase& c, std::ostream* out) { *out << c.name; }

const OverflowCase kOverflowCases[] = {
    {"ThousandCommasThenFive", "5", 1000, 1000, {}, "5"},
    {"ThousandOneCommasThenFive", "5", 1001, 1001, {{9, 19}}, ""},
    {"ThousandOneCommasThenTwoPointFive", "2.5", 1001, 1001, {{9, 16}, {9, 24}, {9, 19}}, ""},
    {"CommasAdvancePastTheTable", "", 1500, 1500, {}, ""},
};

class ScanOverflow : public test_support::ConverterRunTest<testing::TestWithParam<OverflowCase>> {
};

TEST_P(ScanOverflow, DropsBytesPastLastEntry) {
  const OverflowCase& c = GetParam();
  test_support::WriteFileBytes(kTaskFile, "42" + std::string(c.commas, ',') + c.tail);
  test_support::RunResult run = RunConverter(std::vector<int>(8, kIdYes));

  std::vector<ErrorAtStep> scanDialogs;
  for (const ErrorAtStep& shown : run.errors) {
    if (shown.second <= 25) scanDialogs.push_back(shown);
  }
  EXPECT_EQ(scanDialogs, c.scanDialogs);
  const ConverterState& state = ConverterVariables();
  EXPECT_EQ(state.fieldIndex, c.fieldIndex);
  EXPECT_EQ(state.NumberFields[0], "42");
  EXPECT_EQ(state.NumberFields[1000], c.entry1000);
  EXPECT_EQ(FilledFields().size(), c.entry1000.empty() ? 1u : 1001u);
}

INSTANTIATE_TEST_SUITE_P(Commas, ScanOverflow, testing::ValuesIn(kOverflowCases),
                         test_support::CaseName());

// No in a scan dialog ends the run before anything is written.
using ScanEnd = test_support::ConverterRunTest<>;

TEST_F(ScanEnd, NoInOverflowDialogLeavesDocumentEmpty) {
  test_support::WriteFileBytes(kTaskFile, std::string(1001, ',') + "5");
  test_support::RunResult run = RunConverter({kIdNo});
  EXPECT_EQ(run.errors, (std::vector<ErrorAtStep>{{9, 19}}));
  EXPECT_TRUE(run.closeRequest);
  EXPECT_EQ(test_support::FileBytes(test_support::kKmlFile), "");
}

}  // namespace
