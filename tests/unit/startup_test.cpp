// The start-up: the working folder cut from the program's path, and the end of
// the process when no display mode is possible, before any window exists.
#include "app/startup.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>

#include "app/window.h"
#include "tests/unit/test_support.h"

// After the test framework: Xlib's macros (None, Bool, Status) clash with its names.
#include <X11/Xlib.h>

namespace {

// ---- The working folder -------------------------------------------------------

constexpr char kUnchanged[] = "(unchanged)";

struct FolderCase {
  const char* name;
  std::string path;
  bool cut;
  std::string folder;  // kUnchanged when there is nothing to cut at
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

const FolderCase kFolderCases[] = {
    {"AbsolutePath", "/opt/taskconv/taskconv", true, "/opt/taskconv"},
    {"ProgramAtTheRoot", "/taskconv", true, ""},
    {"TrailingSlash", "/opt/taskconv/", true, "/opt/taskconv"},
    {"Backslashes", "C:\\tools\\taskconv.exe", true, "C:\\tools"},
    {"BackslashAfterSlash", "/opt/a\\taskconv", true, "/opt/a"},
    {"SlashAfterBackslash", "C:\\tools/taskconv", true, "C:\\tools"},
    {"DriveLetterAndColon", "C:taskconv.exe", true, "C:"},
    {"ColonAfterLastSlash", "/srv/a:taskconv", true, "/srv/a:"},
    {"BackslashAfterColon", "C:\\x:y\\taskconv", true, "C:\\x:y"},
    {"NoSeparator", "taskconv", false, kUnchanged},
    {"NoPathAtAll", "", false, kUnchanged},
};

class ProgramFolderTable : public testing::TestWithParam<FolderCase> {};

TEST_P(ProgramFolderTable, CutsAtTheLastSlashBackslashOrColon) {
  const FolderCase& c = GetParam();
  std::string folder = kUnchanged;
  EXPECT_EQ(ProgramFolderFrom(c.path, &folder), c.cut);
  EXPECT_EQ(folder, c.folder);
}

INSTANTIATE_TEST_SUITE_P(Paths, ProgramFolderTable, testing::ValuesIn(kFolderCases),
                         test_support::CaseName());

// ---- No display mode possible --------------------------------------------------

// A private X server for one test, found through -displayfd. It is ended with
// the test, and with the test process should that die first.
class PrivateXServer {
 public:
  PrivateXServer() {
    int ready[2];
    if (pipe(ready) != 0) return;
    const std::string fd = std::to_string(ready[1]);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() == 1) _exit(1);  // the test is gone already
      close(ready[0]);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
             "1024x768x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ready[1]);
    if (pid_ > 0) display_ = ReadDisplay(ready[0]);
    close(ready[0]);
  }
  ~PrivateXServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

 private:
  // The server writes its number once it accepts connections.
  static std::string ReadDisplay(int fd) {
    std::string number;
    pollfd wait{fd, POLLIN, 0};
    const int limitMs = static_cast<int>(test_support::kHangLimit.count()) * 1000;
    char c = 0;
    while (poll(&wait, 1, limitMs) == 1 && read(fd, &c, 1) == 1 && c != '\n') number += c;
    return c == '\n' && !number.empty() ? ":" + number : std::string();
  }

  pid_t pid_ = -1;
  std::string display_;
};

int NoDisplayModePossible() { return 0; }

// The window's start-up on `display`, with the mode check answering 0.
void StartWindowWithNoModePossible(const std::string& display) {
  SetDisplayModeCheck(NoDisplayModePossible);
  std::string words[] = {"taskconv", "-display", display};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), nullptr};
  RunWindow(3, argv);
}

// Counts the windows created on the server's screen while it watches.
class WindowWatch {
 public:
  explicit WindowWatch(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
  }
  ~WindowWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  bool watching() const { return display_ != nullptr; }

  int WindowsCreated() {
    XSync(display_, False);  // every request of a client gone by now is in
    int created = 0;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == CreateNotify) ++created;
    }
    return created;
  }

 private:
  Display* display_;
};

TEST(DisplayModeDeathTest, NonePossibleEndsWith1BeforeAnyWindow) {
  PrivateXServer server;
  if (server.display().empty()) GTEST_SKIP() << "no Xvfb to start";
  WindowWatch watch(server.display());
  ASSERT_TRUE(watch.watching()) << "cannot connect to " << server.display();

  // Forked rather than started afresh, so that the child finds the same server.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(StartWindowWithNoModePossible(server.display()), testing::ExitedWithCode(1), "");
  EXPECT_EQ(watch.WindowsCreated(), 0);
}

}  // namespace
