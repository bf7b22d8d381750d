// Critical errors met for real rather than raised by hand: an arithmetic trap
// on the converter thread and on another thread, an allocation that fails, and
// memory run out to the last page, with room left for the box.
// Each runs in a death-test child, which the fault ends.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/startup.h"
#include "app/window.h"
#include "tests/unit/test_support.h"

namespace {

// What the death-test child does when the converter shows its error dialog.
enum class AtDialog { kTrap, kWait };
std::atomic<AtDialog> atDialog{AtDialog::kTrap};
std::atomic<bool> converterAtDialog{false};

// An integer division by zero: the processor's own trap (x86-64 only; the
// tests that need it skip elsewhere). Written in assembly so that neither the
// compiler nor a sanitizer's check can stand in for it.
void DivideByZero() {
#if defined(__x86_64__)
  int quotient = 1;
  const int divisor = 0;
  asm volatile("cltd\n\tidivl %1" : "+a"(quotient) : "r"(divisor) : "edx", "cc");
#endif
}

// Every box goes to stderr for the parent to match; the converter's error
// dialog (the Yes/No box) is where the child then traps or waits.
int PrintingPresenter(const std::string& text, const std::string& title, uint32_t style,
                      unsigned long owner) {
  std::fprintf(stderr, "box title=[%s] text=[%s] style=%#x owner=%lu\n", title.c_str(),
               text.c_str(), style, owner);
  std::fflush(stderr);
  if ((style & kMbYesNo) == 0) return kIdOk;
  converterAtDialog.store(true);
  if (atDialog.load() == AtDialog::kTrap) DivideByZero();
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// A death-test child that hangs (a trap that comes back for ever, say) dies of
// SIGALRM, which no test expects, rather than holding up the suite.
void EndChildIfItHangs() { alarm(static_cast<unsigned>(test_support::kHangLimit.count())); }

// A death by signal must not leave a core file behind.
void NoCoreDump() { prctl(PR_SET_DUMPABLE, 0); }

// The converter of a death-test child, run in the fixture's empty folder: its
// task file is missing, so it stops at step 3 in the "File not found" dialog.
void StartConverterToDialog(AtDialog action) {
  EndChildIfItHangs();
  test_support::ResetConverterWorld({});
  atDialog.store(action);
  converterAtDialog.store(false);
  SetMessageBoxPresenter(PrintingPresenter);
  std::thread(ConvertTask).detach();
}

// The child is a fork of this process, so it works in the fixture's folder,
// which the parent removes afterwards.
class ArithmeticFaultDeathTest : public test_support::ConverterRunTest<> {
 protected:
  void SetUp() override {
#if !defined(__x86_64__)
    GTEST_SKIP() << "an integer division by zero traps only on x86-64";
#endif
    GTEST_FLAG_SET(death_test_style, "fast");
  }
};

TEST_F(ArithmeticFaultDeathTest, TrapOnConverterThreadShowsDivisionByZeroAndEnds1) {
  EXPECT_EXIT(
      {
        StartConverterToDialog(AtDialog::kTrap);
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      testing::ExitedWithCode(1),
      "box title=\\[Unhandled Error #53 - taskconv\\] text=\\[Line: 3 \\(in main module\\)\n"
      "File not found\nContinue\\?\\] style=0x1004 owner=0\n"
      "box title=\\[Critical Error\\] text=\\[Division by zero\\] style=0x1000 owner=0\n");
}

TEST_F(ArithmeticFaultDeathTest, TrapOnAnotherThreadTakesTheDefaultAction) {
  EXPECT_EXIT(
      {
        StartConverterToDialog(AtDialog::kWait);
        // Once it shows its dialog, the converter's handler is in place.
        while (!converterAtDialog.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        NoCoreDump();
        DivideByZero();
      },
      testing::KilledBySignal(SIGFPE), "box title=\\[Unhandled Error #53 - taskconv\\]");
}

// The size of the address space in use, in bytes.
uint64_t AddressSpaceInUse() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// From now on the process may map 64 MiB more than it has mapped.
void LimitAddressSpaceTo64MiBMore() {
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = AddressSpaceInUse() + (uint64_t{64} << 20);
  setrlimit(RLIMIT_AS, &limit);
}

class OutOfMemoryDeathTest : public testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves far more address space than any limit here "
                    "allows, and reports a failed allocation itself instead of calling the "
                    "new-handler";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(OutOfMemoryDeathTest, FailedAllocationShowsOutOfMemoryAndEnds1) {
  EXPECT_EXIT(
      {
        EndChildIfItHangs();
        SetMessageBoxPresenter(PrintingPresenter);
        windowHandle = 77;
        CatchOutOfMemory();
        // A frame the driver refuses is padded to 8192 by 8192 pixels: 256 MiB,
        // four times the room left below the limit.
        constexpr int32_t kWidth = 8192;
        constexpr int32_t kHeight = 4097;
        std::unique_ptr<uint32_t[]> frame(new uint32_t[size_t{kWidth} * kHeight]);
        LimitAddressSpaceTo64MiBMore();
        PadFrame(kWidth, kHeight, frame.get());
      },
      testing::ExitedWithCode(1),
      "box title=\\[Critical Error #12\\] text=\\[Out of memory\\] style=0x1000 owner=77");
}

// Kept out of the optimiser's reach: an allocation nobody uses may be left out.
char* volatile allocated = nullptr;

// Stands in for the real box, which took up to 1.1 MB of address space under a
// limit (fontconfig, Xft, Xlib): twice that, in small pieces, before it shows.
int BoxNeedingMemory(const std::string& text, const std::string& title, uint32_t style,
                     unsigned long owner) {
  for (int piece = 0; piece < 8192; ++piece) allocated = new char[256];
  return PrintingPresenter(text, title, style, owner);
}

TEST_F(OutOfMemoryDeathTest, MemoryRunOutToTheLastPageLeavesRoomForTheBox) {
  EXPECT_EXIT(
      {
        EndChildIfItHangs();
        SetMessageBoxPresenter(BoxNeedingMemory);
        CatchOutOfMemory();
        LimitAddressSpaceTo64MiBMore();
        // Small pieces, until the heap cannot grow by even one.
        for (;;) allocated = new char[4096];
      },
      testing::ExitedWithCode(1),
      "box title=\\[Critical Error #12\\] text=\\[Out of memory\\] style=0x1000 owner=0");
}

}  // namespace
