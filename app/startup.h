// The program's start, its worker threads and the end of the run.
#pragma once

#include <string>

// Runs the start-up on the first thread and then the window's event loop; the
// process ends from the housekeeping thread, so this returns only if the event
// loop ever does (then 0).
int StartProgram(int argc, char** argv);

// The converter thread's end: sets converterAck and parks for good.
[[noreturn]] void FinishConverter();

// Test seam: when set, FinishConverter calls it after converterAck instead of
// parking (a test throws from it to end its converter thread). Not for the program.
using FinishConverterHook = void (*)();
void SetFinishConverterHook(FinishConverterHook hook);

// The folder part of the program's path, cut at its last slash, backslash or
// colon (a colon is kept, a slash dropped); false when the path holds none.
bool ProgramFolderFrom(const char* path, std::string* folder);
