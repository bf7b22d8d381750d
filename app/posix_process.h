// The few process-level system services the start-up and the shutdown need.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Closes every descriptor above 2 that the process was started with. Called
// first of all: connections opened later then get the lowest numbers, which
// select() can watch (it takes none above 1023, and freeglut's event loop uses
// it), and nothing the starter left open is kept for the whole run.
void CloseInheritedDescriptors();
// Opens each of descriptors 0 to 2 that is closed on /dev/null, leaving open
// ones as they are. Called before anything else is opened: a file or an X
// connection on 2 would otherwise get whatever a library writes to standard
// error.
void OpenClosedStandardStreams();
// A write that the system refuses (a file at the size limit, a pipe or socket
// whose reader has gone) fails with an error code instead of ending the
// process by a signal (SIGXFSZ, SIGPIPE): each writer handles its own failure,
// as a full disk, a lost connection or a trace nobody reads.
void IgnoreWriteSignals();
// The full path of the running program file; empty when it cannot be had
// (among other reasons, when it is longer than the system reports).
std::string ProgramPath();
// Changes the working folder; a failure is ignored by design (the run then
// looks for its files where it was started).
void ChangeWorkingFolder(const std::string& folder);
// Makes `folder` the working folder, one name at a time, so that a path longer
// than the system takes in one call is entered too. A leading slash starts at
// the root; "" is the working folder itself. False when a step fails (the
// working folder may then be any folder on the way).
bool EnterFolder(const std::string& folder);
// Whether the entry `name` of the working folder is the running program file
// itself; a link to it is not.
bool IsRunningProgram(const std::string& name);
// Starts `body` on a detached thread with a stack of a fixed size: by default
// a thread's stack is as large as the process's stack limit, and a small limit
// left too little for the libraries that show the boxes. False when the
// thread cannot start.
bool StartDetachedThread(void (*body)());
// Names the calling thread (at most 15 bytes), so that tools and tests can tell
// the threads apart.
void NameThisThread(const char* name);
// Arithmetic faults (SIGFPE) of the calling thread call `onFault`, which must
// not return. A fault on any other thread takes the system's default action, as
// if nothing were installed: the process dies of the signal. Calling it again
// moves the handling to the thread that calls.
void HandleArithmeticFaultsOfThisThread(void (*onFault)());
// Writes `text` to standard error as one line: its line feeds become blanks and
// a line feed ends it. Allocates nothing (a stack buffer and write(2)), so that
// it still works once memory has run out.
void WriteErrorLine(std::string_view text);
// Keeps `bytes` of address space mapped until ReleaseMemoryReserve gives them
// back to the system, so that there is room for the "Out of memory" box once
// nothing else can be had; and makes every thread allocate from one heap, so
// that the room serves whichever thread shows the box. Call before any other
// thread starts. A reserve that cannot be had is done without.
void KeepMemoryReserve(size_t bytes);
// Unmaps the reserve; harmless when there is none (any more).
void ReleaseMemoryReserve();
// Ends the process at once with `code`, running no static destructors: other
// threads are still inside libraries whose teardown would race with them.
[[noreturn]] void EndProcess(int code);
