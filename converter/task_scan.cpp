// ScanTaskFile, steps 12 to 25: digits and points are appended to the field
// being filled, a comma moves on to the next field, every other byte is dropped.
#include "app/errors.h"
#include "app/numbered_files.h"
#include "converter/task_converter.h"

namespace {

// Steps 14 to 24 compare with these literals in this order; step 25 with ",".
constexpr char kAppendedBytes[] = "0123456789.";
constexpr uint32_t kFirstAppendStep = 14;
constexpr uint32_t kAdvanceStep = 25;

// A comparison step's branch is taken on a match, and also while an error is
// pending, so that its step check shows the error under this step's number.
bool TakesBranch(const ByteString& currentByte, const ByteString& literal) {
  return StringsEqual(currentByte, literal) != 0 || pendingError != 0;
}

void AppendToField(ConverterState& state) {
  int target = FieldEntry(state.fieldIndex);
  if (pendingError != 0) return;  // the target failed its check: nothing changes
  // The entry read is the target itself (fieldIndex has not moved), so an
  // in-place append gives the joined text without copying the field.
  state.NumberFields[target] += state.currentByte;
}

}  // namespace

void ScanTaskFile(ConverterState& state) {
  for (;;) {
    if (IsEndOfFile(1) != 0 && pendingError == 0) return;
    StepFrame(12);

    state.currentByte = ReadBytes(1, 1, 1);
    StepFrame(13);

    for (uint32_t k = 0; k + 1 < sizeof kAppendedBytes; ++k) {
      const uint32_t step = kFirstAppendStep + k;
      if (!TakesBranch(state.currentByte, ByteString(1, kAppendedBytes[k]))) continue;
      StepFrame(step);
      AppendToField(state);
      StepFrame(step);
    }

    if (TakesBranch(state.currentByte, ",")) {
      StepFrame(kAdvanceStep);
      state.fieldIndex = state.fieldIndex + 1.0f;
      StepFrame(kAdvanceStep);
    }
  }
}
