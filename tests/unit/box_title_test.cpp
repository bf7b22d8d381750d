// A box's title in UTF-8 (_NET_WM_NAME) and Latin-1 (WM_NAME), from its bytes.
#include "app/box_title.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/unit/test_support.h"

namespace {

// One row: the bytes given to BoxTitleOf and the two forms it must give back, with a name for the
// failure report.
struct TitleCase {
  const char* name;
  std::string title;
  std::string utf8;
  std::string latin1;
};

// gtest prints a failing parameter through this overload; printing only the name keeps the raw
// title bytes out of the report.
void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

class BoxTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(BoxTitleTest, GivesBothForms) {
  const BoxTitle title = BoxTitleOf(GetParam().title);
  EXPECT_EQ(title.utf8, GetParam().utf8);
  EXPECT_EQ(title.latin1, GetParam().latin1);
}

// Valid UTF-8 keeps its bytes in utf8, and latin1 gets one byte per code point up to U+00FF and
// one '?' for each code point above that, however many bytes it took: C4 80 is U+0100, so it
// becomes '?'. Any invalid sequence makes the whole string Latin-1: latin1 keeps the bytes
// unchanged and utf8 encodes each byte, so the lone C3 becomes C3 83. The literal is split before
// "b" because b is a hex digit and would extend \xAC.
const TitleCase kTitleCases[] = {
    {"Ascii", "Unhandled Error #53 - taskconv", "Unhandled Error #53 - taskconv",
     "Unhandled Error #53 - taskconv"},
    {"Empty", "", "", ""},
    // Valid UTF-8: shown as it is.
    {"Utf8WithinLatin1", "t\xC3\xA4skconv", "t\xC3\xA4skconv", "t\xE4skconv"},
    {"Utf8LastOfLatin1", "\xC3\xBF", "\xC3\xBF", "\xFF"},
    {"Utf8FirstPastLatin1", "\xC4\x80", "\xC4\x80", "?"},
    {"Utf8ThreeBytes", "a\xE2\x82\xAC" "b", "a\xE2\x82\xAC" "b", "a?b"},
    {"Utf8FourBytes", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!", "?!"},
    {"Utf8LastCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", "?"},
    {"Utf8Mixed", "\xD0\xBA\xC3\xA4x", "\xD0\xBA\xC3\xA4x", "?\xE4x"},
    // Anything else: Latin-1 bytes, as WM_NAME takes them.
    {"Latin1", "t\xE4sk", "t\xC3\xA4sk", "t\xE4sk"},
    {"CutSequence", "t\xC3", "t\xC3\x83", "t\xC3"},
    {"LoneContinuation", "\x80", "\xC2\x80", "\x80"},
    {"Overlong", "\xC0\xAF", "\xC3\x80\xC2\xAF", "\xC0\xAF"},
    {"Surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", "\xED\xA0\x80"},
    {"PastTheLastCodePoint", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80",
     "\xF4\x90\x80\x80"},
    {"FiveByteLead", "\xF8\x88\x80\x80\x80", "\xC3\xB8\xC2\x88\xC2\x80\xC2\x80\xC2\x80",
     "\xF8\x88\x80\x80\x80"},
};

INSTANTIATE_TEST_SUITE_P(Titles, BoxTitleTest, testing::ValuesIn(kTitleCases),
                         test_support::CaseName());

}  // namespace
