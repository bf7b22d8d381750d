/*
 * Builds both title properties from raw bytes. BoxTitleOf first decodes the title as UTF-8 through
 * Utf8ToLatin1; on success the title itself is the UTF-8 form and the decoded bytes the Latin-1
 * form, otherwise the bytes are taken as Latin-1 and Latin1ToUtf8 widens them.
 */
#include "app/box_title.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace {

constexpr char kNotInLatin1 = '?';

// The Latin-1 form of UTF-8 text, or none when the text is not valid UTF-8:
// overlong forms, surrogates and values past U+10FFFF are not.
std::optional<std::string> Utf8ToLatin1(std::string_view text) {
  std::string latin1;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    uint32_t point = 0;
    uint32_t lowest = 0;
    if (lead < 0x80) {
      length = 1;
      point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      point = lead & 0x1F;
      lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      point = lead & 0x0F;
      lowest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      point = lead & 0x07;
      lowest = 0x10000;
    } else {
      return std::nullopt;
    }
    if (text.size() - i < static_cast<size_t>(length)) return std::nullopt;
    for (int k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      point = point << 6 | (next & 0x3F);
    }
    // lowest rejects overlong forms: C0 80 decodes to 0, below 0x80, so the whole title is
    // invalid.
    if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      return std::nullopt;
    }
    // C3 A9 gives 0xE9, kept as one byte; E2 82 AC gives 0x20AC, beyond Latin-1, so it becomes
    // '?'.
    latin1 += point <= 0xFF ? static_cast<char>(point) : kNotInLatin1;
    i += length;
  }
  return latin1;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string utf8;
  // Each byte becomes at most two bytes of UTF-8.
  utf8.reserve(text.size() * 2);
  for (unsigned char byte : text) {
    if (byte < 0x80) {
      utf8 += static_cast<char>(byte);
    } else {
      // Byte 0xE9 becomes C3 A9: the top two bits go into the lead byte, the low six into the
      // second.
      utf8 += static_cast<char>(0xC0 | (byte >> 6));
      utf8 += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return utf8;
}

}  // namespace

BoxTitle BoxTitleOf(std::string_view title) {
  std::optional<std::string> latin1 = Utf8ToLatin1(title);
  if (!latin1) return {Latin1ToUtf8(title), std::string(title)};
  return {std::string(title), std::move(*latin1)};
}
