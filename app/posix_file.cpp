#include "app/posix_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

static_assert(sizeof(off_t) == sizeof(int64_t), "positions and sizes must be 64-bit");
static_assert(sizeof(ssize_t) == sizeof(int64_t), "byte counts must fit a 64-bit count");

// A file shared with other programs: no lock is taken, and descriptors must
// not leak into anything this program starts. O_NONBLOCK only for the open
// itself: a named pipe must not hold the converter until its other end comes.
constexpr int kInputFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr int kOutputFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
constexpr mode_t kNewFileMode = 0666;  // the umask narrows it, as for any new file

uint64_t callCount = 0;
PosixFaultHook faultHook = nullptr;

template <typename Call>
auto Counted(Call call) {
  ++callCount;
  return call();
}

// The one place that retries a call a signal interrupted.
template <typename Call>
auto RetryOnEintr(Call call) {
  for (;;) {
    auto result = Counted(call);
    if (result != -1 || errno != EINTR) return result;
  }
}

// Runs `call` with the number of bytes to move, or fails as the fault hook
// asks: -1 with errno set, as the system itself reports a failure.
template <typename Call>
ssize_t WithFault(PosixIo io, int64_t position, size_t count, Call call) {
  if (faultHook == nullptr) return call(count);
  PosixFault fault = faultHook(io, position, count);
  if (fault.systemError != 0) {
    errno = fault.systemError;
    return -1;
  }
  return call(std::min(count, fault.limit));
}

// Whether the folder part of `name` (up to its last slash) is missing. A name
// without a slash lies in the working folder, which is there.
bool FolderMissing(const char* name) {
  const char* cut = std::strrchr(name, '/');
  if (cut == nullptr) return false;
  std::string folder(name, cut == name ? 1 : static_cast<size_t>(cut - name));
  struct stat info {};
  if (RetryOnEintr([&] { return stat(folder.c_str(), &info); }) != 0) return true;
  return !S_ISDIR(info.st_mode);
}

int32_t OpenFailure(const char* name) {
  int systemError = errno;  // before FolderMissing's own call can change it
  bool folderMissing = systemError == ENOENT && FolderMissing(name);
  return ErrorNumberFor(systemError, FileCall::kOpen, folderMissing);
}

int32_t ReadWriteFailure() { return ErrorNumberFor(errno, FileCall::kReadWrite, false); }

// After the open, every read and write waits as it would without O_NONBLOCK.
// On a descriptor just opened these calls cannot fail.
void ClearNonBlocking(PosixHandle handle) {
  int flags = RetryOnEintr([&] { return fcntl(handle, F_GETFL); });
  RetryOnEintr([&] { return fcntl(handle, F_SETFL, flags & ~O_NONBLOCK); });
}

// A file under a lease refuses the non-blocking open at once (EWOULDBLOCK),
// the lease's holder being asked meanwhile to give it up: open it again,
// waiting for that as an open without O_NONBLOCK does. A named pipe's open
// never fails that way, so it still waits for nobody.
PosixHandle OpenWaitingForLease(const char* name, int flags) {
  PosixHandle handle = RetryOnEintr([&] { return open(name, flags, kNewFileMode); });
  if (handle >= 0 || errno != EWOULDBLOCK) return handle;
  return RetryOnEintr([&] { return open(name, flags & ~O_NONBLOCK, kNewFileMode); });
}

bool IsDirectory(PosixHandle handle) {
  struct stat info {};
  if (RetryOnEintr([&] { return fstat(handle, &info); }) != 0) return false;
  return S_ISDIR(info.st_mode);
}

}  // namespace

int32_t ErrorNumberFor(int systemError, FileCall call, bool folderMissing) {
  if (call == FileCall::kReadWrite) {
    switch (systemError) {
      case EACCES:
      case EPERM:
        return 70;
      default:
        return 75;  // ENOSPC, EIO, EFBIG, ...
    }
  }
  switch (systemError) {
    case ENOENT:
      return folderMissing ? 76 : 53;
    case ENOTDIR:
      return 76;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
    case EBUSY:
      return 70;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
      return 68;
    default:
      return 53;
  }
}

PosixOpenResult PosixOpenInput(const char* name) {
  PosixHandle handle = OpenWaitingForLease(name, kInputFlags);
  if (handle < 0) return {kNoHandle, OpenFailure(name)};
  // open() grants a directory for reading; a folder cannot be opened as a file.
  if (IsDirectory(handle)) {
    PosixClose(handle);
    return {kNoHandle, ErrorNumberFor(EISDIR, FileCall::kOpen, false)};
  }
  ClearNonBlocking(handle);
  return {handle, 0};
}

PosixOpenResult PosixOpenOutput(const char* name) {
  // O_TRUNC empties the file only once the open has succeeded, so a file we
  // may not write keeps its contents.
  PosixHandle handle = OpenWaitingForLease(name, kOutputFlags);
  if (handle < 0) return {kNoHandle, OpenFailure(name)};
  ClearNonBlocking(handle);
  return {handle, 0};
}

PosixReadResult PosixReadByteAt(PosixHandle handle, int64_t position) {
  unsigned char byte = 0;
  ssize_t got = RetryOnEintr([&] {
    return WithFault(PosixIo::kRead, position, 1,
                     [&](size_t count) { return pread(handle, &byte, count, position); });
  });
  if (got < 0) return {ReadWriteFailure(), false, 0};
  return {0, got == 1, byte};
}

PosixWriteResult PosixWriteAt(PosixHandle handle, int64_t position, const char* data,
                              size_t count) {
  // A write the system cuts short is carried on from where it stopped; only a
  // call that moves nothing or fails ends it, so a short result means the
  // bytes did not fit.
  size_t written = 0;
  while (written < count) {
    const int64_t at = position + static_cast<int64_t>(written);
    ssize_t moved = RetryOnEintr([&] {
      return WithFault(PosixIo::kWrite, at, count - written,
                       [&](size_t asked) { return pwrite(handle, data + written, asked, at); });
    });
    if (moved < 0) return {ReadWriteFailure(), static_cast<int64_t>(written)};
    // Nothing moved and no error given: the bytes do not fit.
    if (moved == 0) return {ErrorNumberFor(ENOSPC, FileCall::kReadWrite, false),
                            static_cast<int64_t>(written)};
    written += static_cast<size_t>(moved);
  }
  return {0, static_cast<int64_t>(written)};
}

int64_t PosixFileSize(PosixHandle handle) {
  struct stat info {};
  if (RetryOnEintr([&] { return fstat(handle, &info); }) != 0) return -1;
  return info.st_size;
}

void PosixClose(PosixHandle handle) {
  // Not retried: on Linux the descriptor is released even when close() is
  // interrupted, and a retry could close one that another open just reused.
  Counted([&] { return close(handle); });
}

uint64_t PosixCallCount() { return callCount; }

void SetPosixFaultHook(PosixFaultHook hook) { faultHook = hook; }
