// The task converter: reads "vorlandix.xctsk" and writes "vorlandix.kml", one
// numbered step after another on the converter thread.
#pragma once

#include <array>
#include <cstdint>

#include "app/byte_string.h"

constexpr int kMaxNumberFields = 1001;

// The converter's variables; they live for the whole run and belong to the
// converter thread alone.
struct ConverterState {
  std::array<ByteString, kMaxNumberFields> NumberFields;
  ByteString waypointPrefix;
  ByteString waypointMiddle;
  ByteString waypointSuffix;
  ByteString currentByte;
  ByteString lineBuffer;
  float fieldIndex = 0.0f;
  float pointCursor = 0.0f;
  float waypointNumber = 0.0f;
};

// The whole conversion; never returns (it ends in FinishConverter).
[[noreturn]] void ConvertTask();

// Steps 12 to 25: the task file, file number 1, into NumberFields.
void ScanTaskFile(ConverterState& state);
// Steps 29 to 50: the KML document, file number 2.
void WriteKmlDocument(ConverterState& state);

// The step frame: when eventFlag is set, StepCheck under `step`.
void StepFrame(uint32_t step);

// The field index rule: `value` rounded to the nearest integer (ties to even)
// and checked against 0..1000; outside it records error 9 and gives 0.
int64_t RoundIndex(long double value);
uint64_t CheckIndex(uint64_t index, uint64_t count);
int FieldEntry(float index);

// The variables of the current (or last) run, for tests.
ConverterState& ConverterVariables();
