#include "app/startup.h"

#include <new>
#include <thread>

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

void SetWorkingFolder() {
  std::string folder;
  if (ProgramFolderFrom(ProgramPath(), &folder)) ChangeWorkingFolder(folder);
}

}  // namespace

void CatchOutOfMemory() { std::set_new_handler(OutOfMemory); }

bool ProgramFolderFrom(const std::string& path, std::string* folder) {
  size_t cut = path.find_last_of("\\/:");
  if (cut == std::string::npos) return false;
  *folder = path[cut] == ':' ? path.substr(0, cut + 1) : path.substr(0, cut);
  return true;
}

int StartProgram(int argc, char** argv) {
  // First: no file or connection of this run may take descriptor 0, 1 or 2.
  OpenClosedStandardStreams();
  // Boxes are shown from several threads, each over a connection of its own.
  InitX11Threads();
  SetMessageBoxPresenter(ShowX11MessageBox);
  CatchOutOfMemory();

  InitFrameSlots();
  SetWorkingFolder();
  SetProgramName(argc > 0 && argv[0] ? argv[0] : "");
  ReportStartKeys();
  SetScreenMode(0);
  framesStarted.store(true);

  std::thread([] {
    NameThisThread("converter");
    ConvertTask();
  }).detach();
  std::thread([] {
    NameThisThread("timer");
    RunTimerThread();
  }).detach();
  std::thread([] {
    NameThisThread("housekeeping");
    RunHousekeeping();
  }).detach();
  return RunWindow(argc, argv);
}
