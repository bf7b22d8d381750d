#include "app/errors.h"

#include <atomic>
#include <chrono>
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

// Shows the critical box and ends the process. Exit code 1: the run failed.
// Nothing is flushed on the way out because no file bytes are ever held back.
[[noreturn]] void EndWithCriticalError(int32_t number) {
  static std::atomic<bool> ending{false};
  // Memory for the box itself may fail and come back here: end without it.
  if (ending.exchange(true)) EndProcess(1);
  if (number == 11) {
    ShowMessageBox("Division by zero", "Critical Error", kMbOk | kMbSystemModal);
  } else {
    ShowMessageBox("Out of memory", "Critical Error #" + std::to_string(number - 500),
                   kMbOk | kMbSystemModal);
  }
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
  if (answer == kIdNo) {
    closeRequest.store(true);
    FinishConverter();
  }
  pendingError = 0;  // Yes, or no box could be shown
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
