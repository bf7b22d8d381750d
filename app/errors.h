// Error numbers, the step check after each converter step, and the dialogs that
// show a failure. Failures never unwind: a failing service calls RaiseError and
// returns its fallback value; the step check shows the error afterwards.
#pragma once

#include <cstdint>
#include <string>

// The error recorded and not yet handled (0: none); converter thread only.
extern int32_t pendingError;
// The step number under which the pending error is shown.
extern uint32_t errorStep;

// Records `number` unless an error is pending (the first wins); 0 or less
// records 5. Sets eventFlag. A critical number (11, 502 to 518) shows its box
// at once and ends the process with exit code 1: the run is held meanwhile,
// a critical error on another thread waits for the box, and a box that cannot
// be shown (or runs out of memory itself) leaves its words on standard error.
void RaiseError(int32_t number);

// From now on an arithmetic fault (a SIGFPE trap) on the calling thread is the
// critical error 11. A trap on any other thread (inside a driver, say) is none
// of the run's business: it takes the system's default action.
void CatchArithmeticFaults();

// Runs after a step when eventFlag is set: holds while stopFlag is set, parks
// the converter once exitFlag is raised, shows a pending error.
void StepCheck(uint32_t stepNumber);

// The Yes/No dialog for pendingError under errorStep. Returns after Yes; after
// No it sets closeRequest and parks. A dialog that got no answer (it could not
// be shown, or was lost) ends the run as No does, with dialogUnanswered set.
void ShowErrorDialog();

// The fixed text of an error number; "Unprintable error" when it has none.
const char* ErrorText(uint32_t number);

// The program's name as started: argv[0] after its last slash or backslash.
std::string ProgramNameFrom(const std::string& argv0);
// Keeps the name that the error dialog's title carries.
void SetProgramName(const std::string& argv0);
