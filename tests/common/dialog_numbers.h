// The numbers an error dialog shows, read back from its title and text, and
// the steps they may name. Shared by the unit tests and the fuzzer, so it
// needs nothing beyond the standard library.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace dialog_numbers {

// The decimal number right after `marker` in `text`, -1 when there is none.
inline int64_t NumberAfter(std::string_view text, std::string_view marker) {
  size_t at = text.find(marker);
  if (at == std::string_view::npos) return -1;
  int64_t number = -1;
  for (size_t i = at + marker.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    number = (number < 0 ? 0 : number * 10) + (text[i] - '0');
  }
  return number;
}

// The step numbers a dialog may show; no other number may reach one.
inline constexpr std::array<int64_t, 36> kConverterSteps = {
    1,  3,  4,  6,  7,  8,  9,  12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
    23, 24, 25, 29, 30, 32, 33, 35, 36, 39, 41, 42, 44, 45, 46, 47, 50, 51};

static_assert(std::is_sorted(kConverterSteps.begin(), kConverterSteps.end()));

inline bool IsConverterStep(int64_t step) {
  return std::binary_search(kConverterSteps.begin(), kConverterSteps.end(), step);
}

}  // namespace dialog_numbers
