#include "app/startup.h"

#include <cstddef>
#include <new>
#include <string>

#include "app/errors.h"
#include "app/message_box.h"
#include "app/posix_process.h"
#include "app/run_end.h"
#include "app/run_flags.h"
#include "app/screen.h"
#include "app/window.h"
#include "app/x11_keyboard.h"
#include "app/x11_init.h"
#include "app/x11_message_box.h"
#include "converter/task_converter.h"

namespace {

// Memory for the run cannot be had: the "Out of memory" box of the string
// store, then the end of the process.
void OutOfMemory() { RaiseError(512); }

// Room for the "Out of memory" box once memory has run out. Under an
// address-space limit the box took at most 1.1 MB here (and could not be made
// from 256 kB); fontconfig maps caches that grow with the fonts installed.
constexpr size_t kMemoryReserveBytes = size_t{8} << 20;

// A thread that cannot start (no memory for its stack, or no process left to
// the user) is out of memory too.
void StartThread(void (*body)()) {
  if (!StartDetachedThread(body)) OutOfMemory();
}

// When the program's full path cannot be read (it is longer than the system
// reports), the path it was started by leads to its folder, if that path
// names the program file itself there.
bool EnterFolderStartedFrom(const std::string& startedAs) {
  size_t cut = startedAs.rfind('/');
  if (cut == std::string::npos) return IsRunningProgram(startedAs);
  return EnterFolder(startedAs.substr(0, cut + 1)) && IsRunningProgram(startedAs.substr(cut + 1));
}

// False when the program's folder cannot be found. A readable path is cut as
// ever, and a folder it names that cannot be entered is ignored.
bool SetWorkingFolder(const std::string& startedAs) {
  const std::string path = ProgramPath();
  if (path.empty()) return EnterFolderStartedFrom(startedAs);
  std::string folder;
  if (ProgramFolderFrom(path, &folder)) ChangeWorkingFolder(folder);
  return true;
}

}  // namespace

void CatchOutOfMemory() {
  KeepMemoryReserve(kMemoryReserveBytes);
  std::set_new_handler(OutOfMemory);
}

bool ProgramFolderFrom(const std::string& path, std::string* folder) {
  size_t cut = path.find_last_of("\\/:");
  if (cut == std::string::npos) return false;
  *folder = path[cut] == ':' ? path.substr(0, cut + 1) : path.substr(0, cut);
  return true;
}

int StartProgram(int argc, char** argv) {
  // First, before anything opens a descriptor: only 0 to 2 are kept, and no
  // file or connection of this run may take one of them.
  CloseInheritedDescriptors();
  OpenClosedStandardStreams();
  IgnoreWriteSignals();
  // Boxes are shown from several threads, each over a connection of its own.
  InitX11Threads();
  SetMessageBoxPresenter(ShowX11MessageBox);
  CatchOutOfMemory();

  InitFrameSlots();
  const std::string startedAs = argc > 0 && argv[0] ? argv[0] : "";
  if (!SetWorkingFolder(startedAs)) {
    // Any other folder's files are not this program's to read or write.
    WriteErrorLine("taskconv: cannot find the folder that holds the program");
    return 1;
  }
  SetProgramName(startedAs);
  ReportStartKeys();
  SetScreenMode(0);
  framesStarted.store(true);

  StartThread([] {
    NameThisThread("converter");
    ConvertTask();
  });
  StartThread([] {
    NameThisThread("timer");
    RunTimerThread();
  });
  StartThread([] {
    NameThisThread("housekeeping");
    RunHousekeeping();
  });
  return RunWindow(argc, argv);
}
