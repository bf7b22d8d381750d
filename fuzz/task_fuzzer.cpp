// libFuzzer target: the whole conversion (scan and writer) in-process on
// arbitrary task bytes, in a private temporary folder, with scripted answers to
// the error dialog. Any broken invariant aborts with a message on stderr.
//
// Input layout: the first two bytes (little-endian) are the number of the
// dialog answered No, 0 for never (every dialog is answered Yes); the rest is
// the task file, byte for byte.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "app/errors.h"
#include "app/message_box.h"
#include "app/numbered_files.h"
#include "app/run_end.h"
#include "app/run_flags.h"
#include "converter/task_converter.h"
#include "tests/common/dialog_numbers.h"

namespace {

namespace fs = std::filesystem;

constexpr char kTaskFile[] = "vorlandix.xctsk";
constexpr char kKmlFile[] = "vorlandix.kml";
constexpr char kClosingLine[] = "</Folder></Document></kml>\r\n";
// Past this many Yes answers the next dialog gets No, so no input can make a
// run ask for ever.
constexpr uint64_t kMaxYesAnswers = 10000;

// The folder the fuzzer was started in; the reproducer of a failed check is
// written relative to it.
fs::path fuzzerFolder;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "task_fuzzer: CHECK FAILED: %s\n", what.c_str());
  std::error_code ignored;
  fs::current_path(fuzzerFolder, ignored);
  std::abort();
}

using dialog_numbers::IsConverterStep;
using dialog_numbers::NumberAfter;

// ---- The scripted dialog ---------------------------------------------------

struct DialogScript {
  uint64_t answerNoAt = 0;  // 1-based dialog number; 0: never
  uint64_t shown = 0;
  bool answeredNo = false;
};

DialogScript script;

int ScriptedAnswer(const std::string& text, const std::string& title, uint32_t, unsigned long) {
  ++script.shown;
  const int64_t step = NumberAfter(text, "Line: ");
  if (!IsConverterStep(step)) Fail("a dialog shows step " + std::to_string(step) + ": " + text);
  // The folder is private and writable and the task file exists, so the only
  // error a run can meet is an index past the table.
  const int64_t error = NumberAfter(title, "#");
  if (error != 9) Fail("unexpected error " + std::to_string(error) + " under step " +
                       std::to_string(step) + ": " + title);
  const bool no = script.shown == script.answerNoAt || script.shown > kMaxYesAnswers;
  if (no) script.answeredNo = true;
  return no ? kIdNo : kIdYes;
}

// ---- The run ---------------------------------------------------------------

struct ConverterParked {};

void ThrowParked() { throw ConverterParked{}; }

void RunConverter() {
  ResetRunFlags();
  pendingError = 0;
  errorStep = 0;
  CloseFile(0, 0);
  SetProgramName("taskconv");
  SetMessageBoxPresenter(ScriptedAnswer);
  SetFinishConverterHook(ThrowParked);
  try {
    ConvertTask();
  } catch (const ConverterParked&) {
    // FinishConverter: the run ended, by its last step or by a No.
  }
  // A run ended by No leaves its error pending and its files open.
  pendingError = 0;
  CloseFile(0, 0);
}

// ---- Folder and files --------------------------------------------------------

// The converter opens its files by bare name, so each run works in a private
// folder; the fuzzer's own folder is current again outside the run, so that
// relative corpus and artifact paths keep working.
fs::path workFolder;

void RemoveWorkFolder() {
  std::error_code ignored;
  fs::remove_all(workFolder, ignored);
}

void MakeWorkFolder() {
  std::random_device random;
  do {
    workFolder = fs::temp_directory_path() / ("taskconv-fuzz-" + std::to_string(random()));
  } while (!fs::create_directory(workFolder));
  std::atexit(RemoveWorkFolder);
}

class InWorkFolder {
 public:
  InWorkFolder() : previous_(fs::current_path()) { fs::current_path(workFolder); }
  ~InWorkFolder() { fs::current_path(previous_); }
  InWorkFolder(const InWorkFolder&) = delete;
  InWorkFolder& operator=(const InWorkFolder&) = delete;

 private:
  fs::path previous_;
};

void WriteTaskFile(const uint8_t* data, size_t size) {
  std::ofstream out(workFolder / kTaskFile, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) Fail("cannot write the task file");
}

std::string KmlBytes() {
  std::ifstream in(workFolder / kKmlFile, std::ios::binary);
  if (!in) Fail("no KML document after the run");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---- What must always hold -----------------------------------------------------

void CheckFields(const ConverterState& state) {
  for (size_t i = 0; i < state.NumberFields.size(); ++i) {
    for (char byte : state.NumberFields[i]) {
      if ((byte < '0' || byte > '9') && byte != '.') {
        Fail("entry " + std::to_string(i) + " holds byte " +
             std::to_string(static_cast<uint8_t>(byte)));
      }
    }
  }
}

// Every line ends in CR LF and the document ends at a line end; the count of lines.
uint64_t CheckedLineCount(const std::string& document) {
  uint64_t lines = 0;
  for (size_t i = 0; i < document.size(); ++i) {
    if (document[i] != '\n') continue;
    if (i == 0 || document[i - 1] != '\r') Fail("line " + std::to_string(lines + 1) +
                                                " ends in LF without CR");
    ++lines;
  }
  if (!document.empty() && document.back() != '\n') Fail("the document ends inside a line");
  return lines;
}

// Coordinates are made of fields, so they hold digits, points, commas and the
// blank between two triples, nothing else.
void CheckCoordinates(const std::string& document) {
  constexpr std::string_view kOpen = "<coordinates>";
  constexpr std::string_view kClose = "</coordinates>";
  for (size_t at = document.find(kOpen); at != std::string::npos;
       at = document.find(kOpen, at + 1)) {
    const size_t begin = at + kOpen.size();
    const size_t end = document.find(kClose, begin);
    if (end == std::string::npos) Fail("<coordinates> is never closed");
    for (size_t i = begin; i < end; ++i) {
      const char byte = document[i];
      if ((byte < '0' || byte > '9') && byte != '.' && byte != ',' && byte != ' ') {
        Fail("coordinates hold byte " + std::to_string(static_cast<uint8_t>(byte)));
      }
    }
  }
}

void CheckDocument(const ConverterState& state, const std::string& document) {
  CheckCoordinates(document);
  const uint64_t lines = CheckedLineCount(document);
  // fieldIndex counts commas, so it is a whole number well inside float's exact range.
  const uint64_t points = static_cast<uint64_t>(state.fieldIndex) / 2;
  const uint64_t complete = 5 + points;
  if (script.answeredNo) {
    if (lines > complete) Fail("a run ended by No wrote " + std::to_string(lines) +
                               " lines, more than a whole document's " +
                               std::to_string(complete));
    return;
  }
  if (lines != complete) Fail("a complete document has " + std::to_string(lines) +
                              " lines, not 5 + " + std::to_string(points));
  const std::string_view closing = kClosingLine;
  if (std::string_view(document).substr(document.size() - closing.size()) != closing) {
    Fail("a complete document does not end in its closing line");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzerFolder = fs::current_path();
  MakeWorkFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t header = size < 2 ? size : 2;
  script = DialogScript{};
  for (size_t i = 0; i < header; ++i) script.answerNoAt |= uint64_t{data[i]} << (8 * i);
  WriteTaskFile(data + header, size - header);

  {
    InWorkFolder inFolder;
    RunConverter();
  }

  const ConverterState& state = ConverterVariables();
  CheckFields(state);
  CheckDocument(state, KmlBytes());
  return 0;
}
