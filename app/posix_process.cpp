#include "app/posix_process.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <vector>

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

void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

void EndProcess(int code) { _exit(code); }
