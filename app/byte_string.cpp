/*
 * Builds one-byte strings, recording error 5 for values outside a byte.
 */
#include "app/byte_string.h"

#include "app/errors.h"

ByteString CharString(int32_t value) {
  if (value < 0 || value > 255) {
    RaiseError(5);
    return ByteString();
  }
  return ByteString(1, static_cast<char>(value));
}
