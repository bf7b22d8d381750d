// Whole runs whose file calls fail: a write at each write step, a read in the
// scan, a short write, an interrupted call. The fault seam of the file layer
// stands in for a system that fails on demand; each faulted run is held
// against a clean run of the same task in the same folder.
#include <cerrno>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app/posix_file.h"
#include "tests/unit/test_support.h"

namespace {

using test_support::ErrorAtStep;
using test_support::FileBytes;
using test_support::FilledFields;
using test_support::kKmlFile;
using test_support::kTaskFile;
using test_support::RunConverter;
using test_support::WriteFileBytes;

// Four fields, one point: six lines, one per write step.
constexpr char kTask[] = "1.5,2.5,3.5,4.5";
constexpr uint32_t kWriteSteps[] = {30, 33, 39, 42, 47, 50};

// ---- The scripted faults ------------------------------------------------------

// Which fault the N-th read or write call (from 1, retries and continuations
// included) meets.
using FaultRule = std::function<PosixFault(PosixIo io, int ordinal)>;

struct SeenCall {
  PosixIo io;
  int64_t position;
};

// Set and read by the test thread only while no run is going; the converter
// thread uses it in between.
struct FaultScript {
  FaultRule rule;
  int reads = 0;
  int writes = 0;
  std::vector<SeenCall> seen;
};

FaultScript& Script() {
  static FaultScript script;
  return script;
}

PosixFault ScriptedFault(PosixIo io, int64_t position, size_t /*count*/) {
  FaultScript& script = Script();
  int ordinal = io == PosixIo::kRead ? ++script.reads : ++script.writes;
  script.seen.push_back({io, position});
  return script.rule ? script.rule(io, ordinal) : kNoFault;
}

void Inject(FaultRule rule) {
  Script() = FaultScript();
  Script().rule = std::move(rule);
}

using CallFaults = std::map<std::pair<PosixIo, int>, PosixFault>;

void Inject(CallFaults faults) {
  Inject([faults](PosixIo io, int ordinal) {
    auto found = faults.find({io, ordinal});
    return found == faults.end() ? kNoFault : found->second;
  });
}

std::vector<int64_t> ReadPositions() {
  std::vector<int64_t> positions;
  for (const SeenCall& call : Script().seen) {
    if (call.io == PosixIo::kRead) positions.push_back(call.position);
  }
  return positions;
}

// What a run without faults leaves.
struct CleanRun {
  std::string document;
  std::vector<std::string> lines;  // each with its line end
  std::vector<std::string> fields;
  float fieldIndex;
  int reads;
  int writes;
};

std::vector<std::string> SplitLines(const std::string& document) {
  std::vector<std::string> lines;
  for (size_t begin = 0; begin < document.size();) {
    size_t end = document.find('\n', begin);
    end = end == std::string::npos ? document.size() : end + 1;
    lines.push_back(document.substr(begin, end - begin));
    begin = end;
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string joined;
  for (size_t i = from; i < to; ++i) joined += lines[i];
  return joined;
}

template <typename Base = testing::Test>
class FaultRun : public test_support::ConverterRunTest<Base> {
 protected:
  void SetUp() override {
    Inject(FaultRule());
    SetPosixFaultHook(ScriptedFault);
  }
  void TearDown() override {
    SetPosixFaultHook(nullptr);
    test_support::ConverterRunTest<Base>::TearDown();
  }

  CleanRun RunClean(const std::string& task) {
    WriteFileBytes(kTaskFile, task);
    Inject(FaultRule());
    test_support::RunResult run = RunConverter();
    EXPECT_TRUE(run.errors.empty()) << "the clean run must show no dialog";
    std::string document = FileBytes(kKmlFile);
    return {document, SplitLines(document), FilledFields(), ConverterVariables().fieldIndex,
            Script().reads, Script().writes};
  }

  void ExpectAsClean(const CleanRun& clean) {
    EXPECT_EQ(FileBytes(kKmlFile), clean.document);
    EXPECT_EQ(FilledFields(), clean.fields);
    EXPECT_EQ(ConverterVariables().fieldIndex, clean.fieldIndex);
  }
};

// ---- A failed write at each write step -------------------------------------------

// Each write step writes its text with one call and the line end with the
// next, so step i (from 0) makes write calls 2i + 1 and 2i + 2.
struct WriteFault {
  const char* name;
  bool lineEnd;        // the line end's write fails, not the text's
  size_t fitted;       // bytes one short call moves before the failing call
  PosixFault failing;  // {0, 0}: the call moves nothing and gives no error
  int32_t error;
  bool answeredNoToo;  // also a run that ends at the dialog
};

// No after a failed text and after a line end cut short: the two ends of what
// a failed line can keep.
const WriteFault kWriteFaults[] = {
    {"TextEio", false, 0, {EIO, 0}, 75, true},
    {"TextEacces", false, 0, {EACCES, 0}, 70, false},
    {"TextShortThenEnospc", false, 5, {ENOSPC, 0}, 75, false},
    {"TextShortThenNothing", false, 5, {0, 0}, 75, false},
    {"LineEndEio", true, 0, {EIO, 0}, 75, false},
    {"LineEndShortThenEacces", true, 1, {EACCES, 0}, 70, true},
};

struct WriteStepCase {
  std::string name;
  size_t line;
  WriteFault fault;
  int answer;
};

void PrintTo(const WriteStepCase& c, std::ostream* out) { *out << c.name; }

// Every fault at every write step.
std::vector<WriteStepCase> WriteStepCases() {
  std::vector<WriteStepCase> cases;
  for (size_t line = 0; line < std::size(kWriteSteps); ++line) {
    const std::string step = "Step" + std::to_string(kWriteSteps[line]);
    for (const WriteFault& fault : kWriteFaults) {
      cases.push_back({step + fault.name + "Yes", line, fault, kIdYes});
      if (fault.answeredNoToo) cases.push_back({step + fault.name + "No", line, fault, kIdNo});
    }
  }
  return cases;
}

class WriteStepFault : public FaultRun<testing::TestWithParam<WriteStepCase>> {};

// One dialog, at that step. The failed line keeps the bytes that reached the
// file and gets no line end; the lines before it stay whole; after Yes every
// later step writes its whole line, right behind the kept bytes.
TEST_P(WriteStepFault, KeepsWhatWasWritten) {
  const WriteStepCase& c = GetParam();
  const CleanRun clean = RunClean(kTask);
  ASSERT_EQ(clean.lines.size(), std::size(kWriteSteps));

  int call = static_cast<int>(2 * c.line + 1) + (c.fault.lineEnd ? 1 : 0);
  CallFaults faults;
  if (c.fault.fitted > 0) faults[{PosixIo::kWrite, call++}] = {0, c.fault.fitted};
  faults[{PosixIo::kWrite, call}] = c.fault.failing;
  Inject(faults);
  test_support::RunResult run = RunConverter({c.answer});

  EXPECT_EQ(run.errors, (std::vector<ErrorAtStep>{{c.fault.error, kWriteSteps[c.line]}}));
  EXPECT_TRUE(run.closeRequest);
  const std::string& failedLine = clean.lines[c.line];
  size_t textLength = failedLine.size() - 2;
  std::string expected = Joined(clean.lines, 0, c.line) +
                         failedLine.substr(0, (c.fault.lineEnd ? textLength : 0) + c.fault.fitted);
  if (c.answer == kIdYes) expected += Joined(clean.lines, c.line + 1, clean.lines.size());
  EXPECT_EQ(FileBytes(kKmlFile), expected);
}

INSTANTIATE_TEST_SUITE_P(Writes, WriteStepFault, testing::ValuesIn(WriteStepCases()),
                         test_support::CaseName());

// ---- A failed read in the scan -----------------------------------------------------

// Read call 1 is OpenFile's look at the first byte; then pass p of the scan
// takes byte p - 1 with call 2p and looks ahead at byte p with call 2p + 1.
// A failed take makes no look-ahead, so the next pass's take is the next call.
struct ReadFaultCase {
  const char* name;
  std::string task;
  int call;   // the first read call that fails
  int calls;  // how many in a row fail
  int systemError;
  std::vector<ErrorAtStep> errors;
  std::string byteAtFirstDialog;  // currentByte when the first dialog shows
  bool readAfter;                 // whether any read follows the failed ones
};

const ReadFaultCase kReadFaultCases[] = {
    {"FirstByteEio", kTask, 1, 1, EIO, {{75, 3}}, "", true},
    {"FirstByteEacces", kTask, 1, 1, EACCES, {{70, 3}}, "", true},
    {"DigitEio", kTask, 10, 1, EIO, {{75, 13}}, "", true},
    {"CommaEacces", kTask, 8, 1, EACCES, {{70, 13}}, "", true},
    {"DigitFailsThreePasses", kTask, 10, 3, EIO, {{75, 13}, {75, 13}, {75, 13}}, "", true},
    {"LookAheadAfterDigit", kTask, 11, 1, EIO, {{75, 13}}, "2", true},
    {"LookAheadAfterComma", kTask, 9, 1, EIO, {{75, 13}}, ",", true},
    {"LookAheadAfterLastByte", kTask, 31, 1, EIO, {{75, 13}}, "5", false},
    // The failed look-ahead did not see the 26, so the next pass asks for a
    // byte where the input has ended.
    {"LookAheadBeforeEndOfText", std::string("1,2\x1a") + "3", 7, 1, EIO,
     {{75, 13}, {62, 13}}, "2", true},
};

void PrintTo(const ReadFaultCase& c, std::ostream* out) { *out << c.name; }

class ReadFault : public FaultRun<testing::TestWithParam<ReadFaultCase>> {};

// After Yes the same byte is read again, and the run ends as a clean one:
// each byte reaches its field once.
TEST_P(ReadFault, ReadsTheSameByteAgain) {
  const ReadFaultCase& c = GetParam();
  const CleanRun clean = RunClean(c.task);
  Inject([c](PosixIo io, int ordinal) {
    bool fails = io == PosixIo::kRead && ordinal >= c.call && ordinal < c.call + c.calls;
    return fails ? PosixFault{c.systemError, 0} : kNoFault;
  });
  test_support::ResetConverterWorld(std::vector<int>(c.errors.size(), kIdYes));
  std::vector<std::string> bytesAtDialogs;
  test_support::OnBoxShown([&bytesAtDialogs](const test_support::ShownBox&) {
    bytesAtDialogs.push_back(ConverterVariables().currentByte);
  });
  test_support::ConverterThread thread([] { ConvertTask(); });
  thread.Join();

  EXPECT_TRUE(thread.Parked());
  EXPECT_EQ(test_support::ShownErrors(), c.errors);
  ASSERT_FALSE(bytesAtDialogs.empty());
  EXPECT_EQ(bytesAtDialogs.front(), c.byteAtFirstDialog);
  ExpectAsClean(clean);
  std::vector<int64_t> positions = ReadPositions();
  ASSERT_GE(positions.size(), static_cast<size_t>(c.call + c.calls - 1));
  const int64_t failedAt = positions[c.call - 1];
  for (int i = 1; i < c.calls; ++i) EXPECT_EQ(positions[c.call - 1 + i], failedAt);
  size_t next = static_cast<size_t>(c.call + c.calls - 1);
  ASSERT_EQ(next < positions.size(), c.readAfter);
  if (c.readAfter) {
    EXPECT_EQ(positions[next], failedAt);
  }
}

INSTANTIATE_TEST_SUITE_P(Scan, ReadFault, testing::ValuesIn(kReadFaultCases),
                         test_support::CaseName());

using Faults = FaultRun<>;

// A byte that never reads: one dialog per pass under step 13 until No, and the
// document stays empty.
TEST_F(Faults, ReadThatKeepsFailingEndsAtNo) {
  WriteFileBytes(kTaskFile, kTask);
  Inject([](PosixIo io, int ordinal) {
    return io == PosixIo::kRead && ordinal >= 10 ? PosixFault{EIO, 0} : kNoFault;
  });
  test_support::RunResult run = RunConverter({kIdYes, kIdYes, kIdNo});
  EXPECT_EQ(run.errors, (std::vector<ErrorAtStep>{{75, 13}, {75, 13}, {75, 13}}));
  EXPECT_TRUE(run.closeRequest);
  EXPECT_EQ(FilledFields(), (std::vector<std::string>{"1.5"}));
  EXPECT_EQ(FileBytes(kKmlFile), "");
}

// ---- Calls the system cuts short or interrupts --------------------------------------

// An interrupted call is made again, and a write cut short is carried on from
// where it stopped: neither is a failure, and the run ends as a clean one.
TEST_F(Faults, InterruptedCallsAreMadeAgain) {
  const CleanRun clean = RunClean(kTask);
  Inject([](PosixIo, int ordinal) { return ordinal % 2 == 1 ? PosixFault{EINTR, 0} : kNoFault; });
  test_support::RunResult run = RunConverter();
  EXPECT_TRUE(run.errors.empty());
  ExpectAsClean(clean);
  EXPECT_EQ(Script().reads, 2 * clean.reads);
  EXPECT_EQ(Script().writes, 2 * clean.writes);
}

TEST_F(Faults, WritesCutShortAreCarriedOn) {
  const CleanRun clean = RunClean(kTask);
  constexpr size_t kMoved = 3;  // at most, per call: the line end still fits in one
  Inject([](PosixIo io, int) { return io == PosixIo::kWrite ? PosixFault{0, kMoved} : kNoFault; });
  test_support::RunResult run = RunConverter();
  EXPECT_TRUE(run.errors.empty());
  ExpectAsClean(clean);
  int calls = 0;
  for (const std::string& line : clean.lines) {
    size_t text = line.size() - 2;
    calls += static_cast<int>((text + kMoved - 1) / kMoved) + 1;
  }
  EXPECT_EQ(Script().writes, calls);
}

}  // namespace
