// The thin system layer under the numbered files: open, one-byte reads and
// writes at a position, the size, close, and the one table from the system's
// error codes to the program's error numbers. Nothing here holds bytes back.
// Every failure comes back as an error number (0: none); no errno leaves here.
#pragma once

#include <cstddef>
#include <cstdint>

// A system file descriptor; kNoHandle when the open failed.
using PosixHandle = int;
constexpr PosixHandle kNoHandle = -1;

struct PosixOpenResult {
  PosixHandle handle;
  int32_t error;
};

struct PosixReadResult {
  int32_t error;
  bool gotByte;  // false at the end of the file
  uint8_t byte;
};

struct PosixWriteResult {
  int32_t error;     // 75 as well when fewer bytes than asked could be written
  int64_t written;   // bytes that reached the file, failure or not
};

// Neither open waits for the other end of a named pipe; reads and writes then
// wait as on any file. Both wait, as any open does, for the holder of a lease
// on the file to give it up.

// An existing file for reading. A directory is refused (70): it is no file. A
// named pipe opens at once, with a size of 0.
PosixOpenResult PosixOpenInput(const char* name);
// Creates the file or empties it, for writing. A file that cannot be opened
// for writing keeps its contents. A named pipe that no one reads is refused
// (68): no reader, as for a device that is not there.
PosixOpenResult PosixOpenOutput(const char* name);

PosixReadResult PosixReadByteAt(PosixHandle handle, int64_t position);
PosixWriteResult PosixWriteAt(PosixHandle handle, int64_t position, const char* data,
                              size_t count);

// The size at this moment; -1 when the system cannot tell.
int64_t PosixFileSize(PosixHandle handle);

// Its result is of no use: the descriptor is gone either way.
void PosixClose(PosixHandle handle);

enum class FileCall { kOpen, kReadWrite };

// The one table from a system error code to an error number. `folderMissing`
// tells a missing folder (76) from a missing file (53) for an open.
int32_t ErrorNumberFor(int systemError, FileCall call, bool folderMissing);

// System calls made by this layer so far, retries included; tests and
// benchmarks use it to check the cost of a scan.
uint64_t PosixCallCount();

// ---- Fault seam, for tests ----
// Faults the system seldom gives on demand (EIO on a read, EACCES on a write,
// a write cut short) are stood in for here, below the retry wrapper, the call
// count and the error table, which all see them as they would the real thing.

enum class PosixIo { kRead, kWrite };

// What one read or write call does: with `systemError` non-zero it fails with
// that errno and moves nothing; otherwise it goes to the system with at most
// `limit` of the bytes asked (a limit of 0 makes the system move none).
struct PosixFault {
  int systemError;
  size_t limit;
};
inline constexpr PosixFault kNoFault{0, SIZE_MAX};

// Asked before each read and write call, retries and continuations included.
using PosixFaultHook = PosixFault (*)(PosixIo io, int64_t position, size_t count);

// nullptr, as in the program, makes every call as asked. Set it only while no
// other thread uses this layer.
void SetPosixFaultHook(PosixFaultHook hook);
