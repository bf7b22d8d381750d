// ConvertTask: the start, steps 1 to 9, 51 and 53, the step frame and the field
// index rule. The scan (steps 12-25) and the writer (steps 29-50) have files of
// their own.
#include <cfenv>
#include <cmath>

#include "app/errors.h"
#include "app/numbered_files.h"
#include "app/run_end.h"
#include "app/run_flags.h"
#include "app/screen.h"
#include "converter/task_converter.h"

namespace {

// Every floating-point exception masked and rounding to nearest, ties to even,
// so the counters and index sums never trap and round as the run expects.
void SetConverterFloatingPoint() {
  std::fenv_t environment;
  std::feholdexcept(&environment);
  std::fesetround(FE_TONEAREST);
}

}  // namespace

ConverterState& ConverterVariables() {
  static ConverterState state;
  return state;
}

void StepFrame(uint32_t step) {
  if (eventFlag.load()) StepCheck(step);
}

int64_t RoundIndex(long double value) {
  constexpr long double kTwo63 = 9223372036854775808.0L;
  constexpr int64_t kTopBit = INT64_MIN;
  if (std::isnan(value) || value >= 2 * kTwo63 || value < -kTwo63) return kTopBit;
  bool high = value > kTwo63 - 1;
  if (high) value -= kTwo63;
  // Halfway cases go to the even neighbour, whatever the rounding mode.
  long double floor = std::floor(value);
  long double fraction = value - floor;
  if (fraction > 0.5L || (fraction == 0.5L && std::fmod(floor, 2.0L) != 0)) floor += 1;
  if (floor >= kTwo63) return kTopBit;  // only reachable as the top of the high range
  int64_t rounded = static_cast<int64_t>(floor);
  return high ? (rounded | kTopBit) : rounded;
}

uint64_t CheckIndex(uint64_t index, uint64_t count) {
  if (index < count) return index;
  RaiseError(9);
  return 0;
}

int FieldEntry(float index) {
  int64_t rounded = RoundIndex(static_cast<long double>(index));
  return static_cast<int>(CheckIndex(static_cast<uint64_t>(rounded), kMaxNumberFields));
}

void ConvertTask() {
  SetConverterFloatingPoint();
  CatchArithmeticFaults();
  ConverterState& state = ConverterVariables();
  state = ConverterState();

  SetScreenMode(12);
  StepFrame(1);
  ClearScreen();
  StepFrame(1);

  OpenFile("vorlandix.xctsk", kModeInput, 0, 0, 1, 0, 0);
  StepFrame(3);
  OpenFile("vorlandix.kml", kModeOutput, 0, 0, 2, 0, 0);
  StepFrame(4);
  StepFrame(6);  // the table already exists: the start made it

  state.waypointPrefix = "<Placemark><Point><coordinates>";
  StepFrame(7);
  state.waypointMiddle = ",0</coordinates></Point><name>KWF";
  StepFrame(8);
  ByteString carriageReturn = CharString(13);
  state.waypointSuffix = "</name></Placemark>" + carriageReturn;
  StepFrame(9);

  ScanTaskFile(state);
  WriteKmlDocument(state);

  CloseFile(1, 1);
  StepFrame(51);
  CloseFile(2, 1);
  StepFrame(51);

  closeRequest.store(true);
  FinishConverter();
}
