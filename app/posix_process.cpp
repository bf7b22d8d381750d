#include "app/posix_process.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace {

// Read by the signal handler, so lock-free atomics only.
std::atomic<pid_t> faultThread{0};
std::atomic<void (*)()> faultHandler{nullptr};
static_assert(std::atomic<pid_t>::is_always_lock_free);
static_assert(std::atomic<void (*)()>::is_always_lock_free);

// Signal dispositions are shared by every thread, so the handler tells them
// apart itself. Only async-signal-safe calls on the way to the default action.
void OnArithmeticSignal(int signalNumber) {
  if (gettid() == faultThread.load()) {
    faultHandler.load()();
    return;
  }
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(signalNumber, &byDefault, nullptr);
  // Blocked while this handler runs, so it is delivered, with the default
  // action, as the handler returns: for a trap and a signal sent alike.
  raise(signalNumber);
}

// The usual default under the usual stack limit: the threads' address space
// is what it was, and ample for the libraries that draw the boxes on them.
constexpr size_t kThreadStackBytes = size_t{8} << 20;

void* RunThreadBody(void* body) {
  reinterpret_cast<void (*)()>(body)();
  return nullptr;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::atomic<void*> reserve{nullptr};
std::atomic<size_t> reserveBytes{0};

void WriteAll(const char* data, size_t count) {
  while (count > 0) {
    ssize_t written = write(STDERR_FILENO, data, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // nowhere to write to: the trace is lost
    data += written;
    count -= static_cast<size_t>(written);
  }
}

}  // namespace

void CloseInheritedDescriptors() {
  if (close_range(3, ~0U, 0) == 0) return;
  // A kernel without close_range: every number below the limit. One above it
  // (a starter that lowered the limit may leave one) stays: no open of this
  // run can get a number that high.
  struct rlimit limit {};
  rlim_t end = 1024;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    end = limit.rlim_cur;
  }
  for (rlim_t descriptor = 3; descriptor < end; ++descriptor) close(static_cast<int>(descriptor));
}

void IgnoreWriteSignals() {
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  sigemptyset(&ignored.sa_mask);
  sigaction(SIGPIPE, &ignored, nullptr);
  sigaction(SIGXFSZ, &ignored, nullptr);
}

void OpenClosedStandardStreams() {
  for (int descriptor = 0; descriptor <= 2; ++descriptor) {
    if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened < 0) return;  // nothing else could stand in for it
    // The lowest free descriptor, so this one, unless another open came first.
    if (opened == descriptor) continue;
    dup2(opened, descriptor);
    close(opened);
  }
}

std::string ProgramPath() {
  std::vector<char> buffer(65536);
  ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::string();
  return std::string(buffer.data(), static_cast<size_t>(length));
}

void ChangeWorkingFolder(const std::string& folder) {
  if (chdir(folder.c_str()) != 0) {
    // Ignored: the converter then works in the folder it was started from.
  }
}

bool EnterFolder(const std::string& folder) {
  if (!folder.empty() && folder.front() == '/' && chdir("/") != 0) return false;
  size_t start = 0;
  while (start < folder.size()) {
    size_t end = folder.find('/', start);
    if (end == std::string::npos) end = folder.size();
    if (end > start && chdir(folder.substr(start, end - start).c_str()) != 0) return false;
    start = end + 1;
  }
  return true;
}

bool IsRunningProgram(const std::string& name) {
  // stat() follows the link to the file itself, whatever its path's length.
  struct stat program {};
  struct stat entry {};
  if (stat("/proc/self/exe", &program) != 0 || lstat(name.c_str(), &entry) != 0) return false;
  return S_ISREG(entry.st_mode) && SameFile(entry, program);
}

bool StartDetachedThread(void (*body)()) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_t thread;
  bool started = pthread_attr_setstacksize(&attributes, kThreadStackBytes) == 0 &&
                 pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                 pthread_create(&thread, &attributes, RunThreadBody,
                                reinterpret_cast<void*>(body)) == 0;
  pthread_attr_destroy(&attributes);
  return started;
}

void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

void HandleArithmeticFaultsOfThisThread(void (*onFault)()) {
  faultHandler.store(onFault);
  faultThread.store(gettid());
  struct sigaction handling {};
  handling.sa_handler = OnArithmeticSignal;
  handling.sa_flags = SA_RESTART;
  sigemptyset(&handling.sa_mask);
  sigaction(SIGFPE, &handling, nullptr);
}

void EndProcess(int code) { _exit(code); }

void WriteErrorLine(std::string_view text) {
  char buffer[256];
  size_t used = 0;
  auto put = [&](char byte) {
    if (used == sizeof buffer) {
      WriteAll(buffer, used);
      used = 0;
    }
    buffer[used++] = byte;
  };
  for (char byte : text) put(byte == '\n' ? ' ' : byte);
  put('\n');
  WriteAll(buffer, used);
}

void KeepMemoryReserve(size_t bytes) {
  // A thread's own heap reserves 64 MB of address space, and one that is full
  // grows only by another 64 MB or else by a page for every allocation: the
  // box, shown on whichever thread ran out, could not be made from a few MB.
  // The one main heap grows by what is asked.
  mallopt(M_ARENA_MAX, 1);
  // Only the address space is taken (and counted by the system's limits), not
  // the pages, so the reserve costs no resident memory.
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  reserveBytes.store(bytes);
  reserve.store(mapped);
}

void ReleaseMemoryReserve() {
  void* mapped = reserve.exchange(nullptr);
  if (mapped != nullptr) munmap(mapped, reserveBytes.load());
}
