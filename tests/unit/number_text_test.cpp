#include "app/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <string>

#include "tests/unit/test_support.h"

namespace {

struct NumberTextCase {
  const char* name;
  float value;
  const char* text;
};

void PrintTo(const NumberTextCase& c, std::ostream* out) { *out << c.name; }

// Each literal is the float nearest to the decimal written.
const NumberTextCase kCases[] = {
    {"One", 1.0f, " 1"},
    {"Ten", 10.0f, " 10"},
    {"FiveHundred", 500.0f, " 500"},
    {"LargestWaypointNumber", 8388608.0f, " 8388608"},
    {"SevenIntegerDigits", 1234567.0f, " 1234567"},
    {"EightIntegerDigits", 12345678.0f, " 1.234568E+07"},
    {"CounterLimit", 16777216.0f, " 1.677722E+07"},
    {"TenMillion", 10000000.0f, " 1E+07"},
    {"OneE20", 1E+20f, " 1E+20"},
    {"LargestFinite", 3.4028235E+38f, " 3.402823E+38"},
    {"Zero", 0.0f, " 0"},
    {"NegativeZero", -0.0f, " 0"},
    {"MinusOne", -1.0f, "-1"},
    {"MinusTwoAndAHalf", -2.5f, "-2.5"},
    {"Half", 0.5f, " .5"},
    {"MinusHalf", -0.5f, "-.5"},
    {"OneTenth", 0.1f, " .1"},
    {"OneThird", 1.0f / 3.0f, " .3333333"},
    {"Fraction", 123.456f, " 123.456"},
    {"LongestFixedForm", -1234.567f, "-1234.567"},
    {"RoundsToOneDigit", 1.9999999f, " 2"},
    {"TieToEvenDown", 1000000.5f, " 1000000"},
    {"TieToEvenUp", 1000001.5f, " 1000002"},
    {"ExponentFormTieUp", 12345675.0f, " 1.234568E+07"},
    {"ExponentFormTieDown", 12345665.0f, " 1.234566E+07"},
    {"BinaryFractionTie", 0.00048828125f, " 4.882812E-04"},
    {"SevenPlacesAfterPoint", 0.0000001f, " .0000001"},
    {"EightPlacesAfterPoint", 0.00000012f, " 1.2E-07"},
    {"SmallFixedForm", 0.0000015f, " .0000015"},
    {"SevenDigitFraction", 0.1234567f, " .1234567"},
    {"EightPlaceFraction", 0.01234567f, " 1.234567E-02"},
    {"SevenPlaceFraction", 0.0123456f, " .0123456"},
    {"JustBelowOneTenth", 0.099999994f, " 9.999999E-02"},
    {"OneEMinus8", 1E-8f, " 1E-08"},
    {"MinusOneEMinus8", -1E-8f, "-1E-08"},
    {"RoundingRaisesExponent", 9.9999995E-17f, " 1E-16"},
    {"SmallestPositive", std::numeric_limits<float>::denorm_min(), " 1.401298E-45"},
    {"LongestText", -1.234567E-12f, "-1.234567E-12"},
    {"PositiveInfinity", std::numeric_limits<float>::infinity(), " INF"},
    {"NegativeInfinity", -std::numeric_limits<float>::infinity(), "-INF"},
    {"QuietNaN", std::numeric_limits<float>::quiet_NaN(), " NAN"},
};

class NumberTextTable : public testing::TestWithParam<NumberTextCase> {};

TEST_P(NumberTextTable, GivesText) {
  EXPECT_EQ(NumberText(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, NumberTextTable, testing::ValuesIn(kCases),
                         test_support::CaseName());

constexpr int32_t kLargestWaypointNumber = 8388608;

// Every number up to 2^20 (each length up to seven digits), then every
// multiple of ten (each trailing-zero pattern) and every 13th number: the
// whole range costs about four times as long for little more.
bool InWaypointSample(int32_t number) {
  return number <= (1 << 20) || number % 10 == 0 || number % 13 == 0 ||
         number == kLargestWaypointNumber;
}

// Waypoint names rely on this: "KWF" then the sign blank then the digits.
TEST(NumberTextWholeNumbers, WaypointNumbersAreBlankThenDigits) {
  for (int32_t number = 1; number <= kLargestWaypointNumber; ++number) {
    if (!InWaypointSample(number)) continue;
    ByteString text = NumberText(static_cast<float>(number));
    if (text != " " + std::to_string(number)) {
      ADD_FAILURE() << number << " gave \"" << text << "\"";
      return;
    }
  }
}

// Every result reads back as a number within half a unit of its seventh
// significant digit, and no result is longer than 13 bytes.
TEST(NumberTextSweep, BitPatternsReadBackWithinRoundingAndFitThirteenBytes) {
  constexpr uint64_t kStride = 4099;
  constexpr double kHalfUnitOfSeventhDigit = 5e-7 * (1 + 1e-9);
  for (uint64_t bits = 0; bits <= UINT32_MAX; bits += kStride) {
    float value = std::bit_cast<float>(static_cast<uint32_t>(bits));
    if (!std::isfinite(value)) continue;
    ByteString text = NumberText(value);
    double readBack = std::strtod(text.c_str(), nullptr);
    bool close = std::fabs(readBack - value) <= kHalfUnitOfSeventhDigit * std::fabs(readBack);
    if (text.size() < 2 || text.size() > 13 || !close) {
      ADD_FAILURE() << "bits 0x" << std::hex << bits << " gave \"" << text << "\"";
      return;
    }
  }
}

}  // namespace
