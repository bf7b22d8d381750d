// The words through which the four threads hand over. Each is atomic and written
// by plain stores only; all loads and stores use the default sequentially
// consistent order, so a thread that stores its own flag before eventFlag is seen
// in that order by the converter.
#pragma once

#include <atomic>
#include <cstdint>

// Somebody asks for the end of the run. Writers: converter (last step, the
// dialog's No), window thread (end keys). Reader: housekeeping. Set only.
extern std::atomic<bool> closeRequest;
// The window's close was asked. Writer: window thread. Reader: housekeeping.
extern std::atomic<bool> windowCloseFlag;
// The shutdown has begun. Writer: housekeeping. Readers: converter, timer,
// SetScreenMode's wait.
extern std::atomic<bool> exitFlag;
// The converter must run StepCheck after its current step. Set by RaiseError,
// the pause keys and the shutdown; cleared only by StepCheck.
extern std::atomic<bool> eventFlag;
// The run is held. Set by a pause key, cleared by the next key press.
extern std::atomic<bool> stopFlag;
// An error dialog got no answer: it could not be shown, or it was lost before
// it was answered. The run then ends as after No, but with exit code 1, since
// it failed and nobody decided. Writer: converter. Reader: the shutdown.
extern std::atomic<bool> dialogUnanswered;
// The converter thread has stopped for good. Writer: FinishConverter.
extern std::atomic<bool> converterAck;
// The timer thread has stopped. Writer: timer thread.
extern std::atomic<bool> timerAck;
// Frames may be built; raised by the start-up before any worker thread exists.
extern std::atomic<bool> framesStarted;
// The native handle (X window id) of the program's window, 0 until it exists.
// Owner of the error dialog and the critical boxes, which never give way to it
// (read by each box whenever it goes back above the windows covering it).
extern std::atomic<unsigned long> windowHandle;

// Puts every word above back to its state at the start of a run (tests).
void ResetRunFlags();
