// The few process-level system services the start-up and the shutdown need.
#pragma once

#include <string>

// The full path of the running program file; empty when it cannot be had.
std::string ProgramPath();
// Changes the working folder; a failure is ignored by design (the run then
// looks for its files where it was started).
void ChangeWorkingFolder(const std::string& folder);
// Names the calling thread (at most 15 bytes), so that tools and tests can tell
// the threads apart.
void NameThisThread(const char* name);
// Ends the process at once with `code`, running no static destructors: other
// threads are still inside libraries whose teardown would race with them.
[[noreturn]] void EndProcess(int code);
