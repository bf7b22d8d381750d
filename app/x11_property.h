// Reading a window's 32-bit properties (atoms, window ids, states).
#pragma once

#include <X11/Xlib.h>

#include <vector>

// The first `most` items of `window`'s 32-bit property `property` of type
// `type`; none when it has no such property, or when the window is gone.
std::vector<unsigned long> ReadProperty32(Display* display, Window window, Atom property,
                                          Atom type, long most);
