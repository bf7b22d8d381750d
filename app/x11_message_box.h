#pragma once

#include <cstdint>
#include <string>

// A real message box on X11, shown on the calling thread over a display
// connection of its own; returns the button chosen, 0 when it cannot be shown.
int ShowX11MessageBox(const std::string& text, const std::string& title, uint32_t style,
                      unsigned long owner);
