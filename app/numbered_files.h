// Files opened by number. Every read and write goes to the system at once; no
// byte is held back, so a run that ends at any moment keeps every line written.
// Each operation but IsEndOfFile does nothing while an error is pending.
#pragma once

#include <cstdint>

#include "app/byte_string.h"

constexpr int32_t kModeInput = 3;
constexpr int32_t kModeOutput = 4;

// Opens `name` under `fileNumber`: kModeInput opens an existing file for
// reading; kModeOutput creates the file or empties it. Access, lock and record
// length are 0 in every call this program makes.
void OpenFile(const ByteString& name, int32_t mode, int32_t access, int32_t lock,
              int32_t fileNumber, int32_t recordLength, int32_t recordLengthFlag);

// -1 at the end of the file (or before a byte 26), 0 otherwise. Records 52 and
// answers 0 for a number that is not open. Answers while an error is pending.
int32_t IsEndOfFile(int32_t fileNumber);

// Reads `count` bytes from the file (from-file flag 1). A byte 26 ends the input.
ByteString ReadBytes(int32_t count, int32_t fileNumber, int32_t fromFile);

// Writes the text's bytes unchanged, then CR LF when lineEndFlag is 1.
void WriteLine(int32_t fileNumber, const ByteString& text, int32_t blankFlag, int32_t zoneFlag,
               int32_t lineEndFlag);

// (number, 1) closes that number, passing over one that is not open;
// (0, 0) closes every open file.
void CloseFile(int32_t fileNumber, int32_t numberGiven);
