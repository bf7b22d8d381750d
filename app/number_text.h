#pragma once

#include "app/byte_string.h"

// The decimal text of a single-precision value: seven significant digits,
// trailing zeros dropped, behind a sign position (blank or minus); plain
// decimal for ordinary magnitudes, exponent form otherwise. 1 gives " 1".
ByteString NumberText(float value);
