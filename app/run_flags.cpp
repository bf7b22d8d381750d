/*
 * Defines the words the threads hand over through, each starting at false or 0; ResetRunFlags
 * stores those same start values again, so that a test can begin a fresh run.
 */
#include "app/run_flags.h"

std::atomic<bool> closeRequest{false};
std::atomic<bool> windowCloseFlag{false};
std::atomic<bool> exitFlag{false};
std::atomic<bool> eventFlag{false};
std::atomic<bool> stopFlag{false};
std::atomic<bool> dialogUnanswered{false};
std::atomic<bool> converterAck{false};
std::atomic<bool> timerAck{false};
std::atomic<bool> framesStarted{false};
std::atomic<unsigned long> windowHandle{0};

void ResetRunFlags() {
  closeRequest = false;
  windowCloseFlag = false;
  exitFlag = false;
  eventFlag = false;
  stopFlag = false;
  dialogUnanswered = false;
  converterAck = false;
  timerAck = false;
  framesStarted = false;
  windowHandle = 0;
}
