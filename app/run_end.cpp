/*
 * Ends the run across threads: the housekeeping loop checks both close flags on each pass, and the
 * shutdown it starts raises exitFlag, waits for the converter's and the timer's acknowledgements,
 * then ends the process with 1 after an unanswered dialog, else 0.
 */
#include "app/run_end.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "app/numbered_files.h"
#include "app/posix_process.h"
#include "app/run_flags.h"
#include "app/screen.h"
#include "app/x11_keyboard.h"

namespace {

std::atomic<FinishConverterHook> finishHook{nullptr};

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

[[noreturn]] void Shutdown() {
  exitFlag.store(true);
  eventFlag.store(true);  // after exitFlag, so the converter's next step check parks it
  while (!(converterAck.load() && timerAck.load())) SleepMs(16);
  CloseFile(0, 0);
  EndProcess(dialogUnanswered.load() ? 1 : 0);
}

}  // namespace

void SetFinishConverterHook(FinishConverterHook hook) { finishHook = hook; }

void FinishConverter() {
  converterAck.store(true);
  if (FinishConverterHook hook = finishHook.load()) hook();
  while (!exitFlag.load()) SleepMs(16);
  for (;;) SleepMs(16);
}

void RunHousekeeping() {
  uint64_t pass = 0;
  for (;;) {
    if (windowCloseFlag.load()) Shutdown();
    SleepMs(15);
    SleepMs(1);
    if (closeRequest.load()) Shutdown();
    ++pass;
    // Odd passes build a frame and even passes watch the lock keys, so each runs about every 32
    // ms: pass 1 builds, pass 2 watches.
    if (pass % 2 == 1) {
      BuildFrame();
    } else {
      WatchLockKeys();
    }
  }
}

void RunTimerThread() {
  for (;;) {
    // No timer events are ever registered, so a pass has nothing to run.
    SleepMs(1);
    if (exitFlag.load()) {
      timerAck.store(true);
      return;
    }
  }
}
