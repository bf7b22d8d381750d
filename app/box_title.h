// A message box's title in the two window properties that window managers
// show: _NET_WM_NAME (UTF-8) and WM_NAME (of type STRING, which holds Latin-1).
// Made from the bytes alone: the program never sets a locale, and what a box
// shows must not depend on one.
#pragma once

#include <string>
#include <string_view>

struct BoxTitle {
  std::string utf8;
  std::string latin1;
};

// A title that is valid UTF-8 (the program's name in it, as a UTF-8 file name
// gives it) is shown as it is; its Latin-1 form has one '?' for each character
// beyond Latin-1, so that WM_NAME stays a STRING and the whole title reaches
// every manager through _NET_WM_NAME. Any other title is taken as Latin-1.
BoxTitle BoxTitleOf(std::string_view title);
