#include "app/number_text.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Layout of the scientific form " d.ddddddE+eee" (the working text).
constexpr int kSignPosition = 0;
constexpr int kFirstDigit = 1;
constexpr int kPointPosition = 2;
constexpr int kLastDigit = 8;
constexpr int kExponentLetter = 9;
constexpr int kExponentSign = 10;
constexpr int kExponentHundreds = 11;
constexpr int kExponentTens = 12;
constexpr int kExponentUnits = 13;
constexpr int kScientificLength = 14;
constexpr int kSignificantDigits = 7;

// Generous room: a finite float prints 13 characters with "% .6E", and the
// fixed form needs at most 10 before its leading 0 is removed.
constexpr int kBufferSize = 32;
static_assert(kBufferSize > kScientificLength, "working text must fit with its terminator");

struct ScientificForm {
  char text[kBufferSize] = {};
};

// printf rounds the exact binary value to nearest, ties to even; the widening
// to double is exact, so the digits are those of the float itself. The
// exponent is widened to three digits so that its positions never move.
ScientificForm MakeScientificForm(float value) {
  ScientificForm form;
  int length = std::snprintf(form.text, kBufferSize, "% .6E", static_cast<double>(value));
  if (length == kScientificLength - 1) {
    std::memmove(form.text + kExponentTens, form.text + kExponentHundreds, 3);
    form.text[kExponentHundreds] = '0';
  }
  return form;
}

// Seven less the trailing zeros of the mantissa; zero counts its first digit
// too and gives 0.
int CountSignificantDigits(const ScientificForm& form) {
  int significant = kSignificantDigits;
  for (int position = kLastDigit; position >= kFirstDigit; --position) {
    if (position == kPointPosition) continue;
    if (form.text[position] != '0') break;
    --significant;
  }
  return significant;
}

int DigitAt(const ScientificForm& form, int position) { return form.text[position] - '0'; }

int DecimalExponent(const ScientificForm& form) {
  int exponent = 100 * DigitAt(form, kExponentHundreds) + 10 * DigitAt(form, kExponentTens) +
                 DigitAt(form, kExponentUnits);
  return form.text[kExponentSign] == '-' ? -exponent : exponent;
}

// At most seven digits before the point and seven after it, leading zeros
// after the point included.
bool UsesFixedForm(int exponent, int significant) {
  return exponent <= 6 && exponent - significant >= -8;
}

ByteString FixedForm(float value, int exponent, int significant) {
  int precision = significant - exponent - 1;
  if (precision < 0) precision = 0;
  char text[kBufferSize] = {};
  int length = std::snprintf(text, kBufferSize, "% .*f", precision, static_cast<double>(value));
  if (length <= 0 || length >= kBufferSize) return ByteString(" 0");
  if (text[kFirstDigit] != '0') return ByteString(text, length);
  // A magnitude below 1 shows no 0 before the point: " .5".
  ByteString result(1, text[kSignPosition]);
  result.append(text + kFirstDigit + 1, length - kFirstDigit - 1);
  return result;
}

ByteString ExponentForm(const ScientificForm& form, int significant) {
  const char* text = form.text;
  ByteString result(text + kSignPosition, 2);
  if (significant > 1) result.append(text + kPointPosition, significant);
  result.append(text + kExponentLetter, 2);
  int firstExponentDigit = text[kExponentHundreds] == '0' ? kExponentTens : kExponentHundreds;
  result.append(text + firstExponentDigit, kExponentUnits + 1 - firstExponentDigit);
  return result;
}

// No caller passes these; they keep the sign position and read as words.
ByteString NonFiniteText(float value) {
  ByteString result(std::signbit(value) ? "-" : " ");
  result.append(std::isnan(value) ? "NAN" : "INF");
  return result;
}

}  // namespace

ByteString NumberText(float value) {
  if (!std::isfinite(value)) return NonFiniteText(value);
  ScientificForm form = MakeScientificForm(value);
  int significant = CountSignificantDigits(form);
  // Negative zero shows no minus sign.
  if (significant == 0) return ByteString(" 0");
  int exponent = DecimalExponent(form);
  if (UsesFixedForm(exponent, significant)) return FixedForm(value, exponent, significant);
  return ExponentForm(form, significant);
}
