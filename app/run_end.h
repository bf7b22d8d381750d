// The worker threads' bodies besides the converter, and the end of the run.
#pragma once

// The converter thread's end: sets converterAck and parks for good.
[[noreturn]] void FinishConverter();

// Test seam: when set, FinishConverter calls it after converterAck instead of
// parking (a test throws from it to end its converter thread). Not for the program.
using FinishConverterHook = void (*)();
void SetFinishConverterHook(FinishConverterHook hook);

// The housekeeping thread: watches for the end of the run, builds frames, and
// runs the shutdown, which ends the process: with exit code 1 after an error
// dialog that got no answer, else 0. Never returns.
[[noreturn]] void RunHousekeeping();

// The timer thread: acknowledges the end of the run and returns.
void RunTimerThread();
