#include "app/errors.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>

#include "app/message_box.h"
#include "app/posix_process.h"
#include "app/run_flags.h"
#include "app/run_end.h"

int32_t pendingError = 0;
uint32_t errorStep = 0;

namespace {

std::string programName;

bool IsCritical(int32_t number) { return number == 11 || (number >= 502 && number <= 518); }

// A critical box's words, made without allocating: they are wanted again when
// memory for the box itself runs out.
struct CriticalWords {
  char title[32] = "Critical Error";
  const char* text = "Division by zero";
};

CriticalWords WordsOf(int32_t number) {
  CriticalWords words;
  if (number == 11) return words;
  words.text = "Out of memory";
  char* end = words.title + std::strlen(words.title);
  *end++ = ' ';
  *end++ = '#';
  *std::to_chars(end, std::end(words.title) - 1, number - 500).ptr = '\0';
  return words;
}

[[noreturn]] void ParkForever() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Shows the critical box and ends the process. Exit code 1: the run failed.
// Nothing is flushed on the way out because no file bytes are ever held back.
[[noreturn]] void EndWithCriticalError(int32_t number) {
  static std::atomic<int32_t> shown{0};
  thread_local bool showing = false;
  // Memory for the box itself ran out and came back here: the box's words go
  // to standard error instead.
  if (showing) {
    const CriticalWords words = WordsOf(shown.load());
    ReportUnshownBox(words.title, words.text);
    EndProcess(1);
  }
  // One box at a time: whatever fails on another thread meanwhile waits for
  // the process to end with the box shown.
  int32_t none = 0;
  if (!shown.compare_exchange_strong(none, number)) ParkForever();
  showing = true;
  // The run is held as by Pause, so that the converter, which makes most of
  // the run's allocations, takes nothing of the reserve while the box is up.
  stopFlag.store(true);
  eventFlag.store(true);
  // Before anything of the box, its words included, is allocated.
  ReleaseMemoryReserve();
  const CriticalWords words = WordsOf(number);
  ShowMessageBox(words.text, words.title, kMbOk | kMbSystemModal);
  EndProcess(1);
}

void OnArithmeticFault() { RaiseError(11); }

}  // namespace

void RaiseError(int32_t number) {
  if (IsCritical(number)) EndWithCriticalError(number);
  if (pendingError != 0) return;
  pendingError = number > 0 ? number : 5;
  eventFlag.store(true);
}

void CatchArithmeticFaults() { HandleArithmeticFaultsOfThisThread(OnArithmeticFault); }

void StepCheck(uint32_t stepNumber) {
  eventFlag.store(false);
  while (stopFlag.load() || exitFlag.load()) {
    if (exitFlag.load()) FinishConverter();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pendingError == 0) return;
  errorStep = stepNumber;
  ShowErrorDialog();
}

void ShowErrorDialog() {
  const std::string text = "Line: " + std::to_string(errorStep) + " (in main module)\n" +
                           ErrorText(static_cast<uint32_t>(pendingError)) + "\nContinue?";
  const std::string title = "Unhandled Error #" +
                            std::to_string(static_cast<uint32_t>(pendingError)) + " - " +
                            programName;
  const int answer = ShowMessageBox(text, title, kMbYesNo | kMbSystemModal);
  if (answer == kIdYes) {
    pendingError = 0;
    return;
  }
  // A question nobody saw is not a Yes: going on could empty a document or
  // ask again for ever. It ends the run as No does, as a failed run.
  if (answer != kIdNo) dialogUnanswered.store(true);
  closeRequest.store(true);
  FinishConverter();
}

const char* ErrorText(uint32_t number) {
  switch (number) {
    case 5: return "Illegal function call";
    case 9: return "Subscript out of range";
    case 52: return "Bad file name or number";
    case 53: return "File not found";
    case 54: return "Bad file mode";
    case 55: return "File already open";
    case 62: return "Input past end of file";
    case 68: return "Device unavailable";
    case 70: return "Permission denied";
    case 75: return "Path/File access error";
    case 76: return "Path not found";
    default: return "Unprintable error";
  }
}

std::string ProgramNameFrom(const std::string& argv0) {
  size_t cut = argv0.find_last_of("/\\");
  return cut == std::string::npos ? argv0 : argv0.substr(cut + 1);
}

void SetProgramName(const std::string& argv0) { programName = ProgramNameFrom(argv0); }
