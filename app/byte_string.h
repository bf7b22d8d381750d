// Byte strings: a length-counted run of 8-bit bytes, any value, no code page.
// std::string gives the value semantics; appending is amortised O(1).
#pragma once

#include <cstdint>
#include <string>

using ByteString = std::string;

// A one-byte string holding `value` for 0 to 255; otherwise the empty string
// and error 5 ("Illegal function call").
ByteString CharString(int32_t value);

// -1 when both hold the same bytes (case counts), else 0.
inline int32_t StringsEqual(const ByteString& a, const ByteString& b) { return a == b ? -1 : 0; }
