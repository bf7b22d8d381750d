// The program's start, its worker threads and the end of the run.
#pragma once

#include <string>

// Runs the start-up on the first thread and then the window's event loop; the
// process ends from the housekeeping thread, so this returns only if the event
// loop ever does (then 0), or with 1, before any thread starts, when the
// program's folder cannot be found.
int StartProgram(int argc, char** argv);

// Makes a failed allocation anywhere in the program the critical error
// "Out of memory" of the string store (box "Critical Error #12", exit code 1),
// and keeps the memory reserve that the box is made from.
void CatchOutOfMemory();

// The folder part of the program's path, cut at its last slash, backslash or
// colon (a colon is kept, a slash or backslash dropped); false when the path
// holds none of them.
bool ProgramFolderFrom(const std::string& path, std::string* folder);
