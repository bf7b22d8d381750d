// Converts task files of growing size in-process and reports the throughput
// and the system calls per byte of the whole conversion. The scan's floor is
// three calls a byte: the size test of the end-of-file check, the byte read
// and the look-ahead read.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/errors.h"
#include "app/numbered_files.h"
#include "app/posix_file.h"
#include "app/run_end.h"
#include "app/run_flags.h"
#include "converter/task_converter.h"

namespace {

struct ConverterParked {};
void ParkByThrowing() { throw ConverterParked{}; }

// `size` bytes of coordinate text with at most 1000 commas: the fields grow
// long, which is what shows whether appending to a field stays O(1).
std::string MakeTaskBytes(size_t size) {
  std::string bytes;
  bytes.reserve(size);
  const size_t commaEvery = size / 1000 + 1;
  while (bytes.size() < size) {
    bytes += (bytes.size() % commaEvery == commaEvery - 1) ? ',' : "0123456789. \r\n"[bytes.size() % 14];
  }
  return bytes;
}

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/taskconv-bench-XXXXXX";
    path_ = mkdtemp(pattern);
    if (chdir(path_.c_str()) != 0) std::abort();
  }
  ~TempFolder() {
    std::remove((path_ + "/vorlandix.xctsk").c_str());
    std::remove((path_ + "/vorlandix.kml").c_str());
    rmdir(path_.c_str());
  }

 private:
  std::string path_;
};

void ConvertOnce() {
  ResetRunFlags();
  pendingError = 0;
  try {
    ConvertTask();
  } catch (const ConverterParked&) {
  }
}

void BM_ConvertTaskFile(benchmark::State& state) {
  TempFolder folder;
  const size_t size = static_cast<size_t>(state.range(0));
  std::ofstream("vorlandix.xctsk", std::ios::binary) << MakeTaskBytes(size);
  SetFinishConverterHook(ParkByThrowing);

  uint64_t calls = 0;
  for (auto _ : state) {
    uint64_t before = PosixCallCount();
    ConvertOnce();
    calls += PosixCallCount() - before;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.SetComplexityN(static_cast<int64_t>(size));
  state.counters["calls_per_byte"] =
      static_cast<double>(calls) / static_cast<double>(state.iterations() * size);
}
BENCHMARK(BM_ConvertTaskFile)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 512 << 10)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
