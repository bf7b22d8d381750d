/*
 * Reads up to `most` items of a window's 32-bit property, keeping them only when the server
 * reports the requested type and format 32.
 */
#include "app/x11_property.h"

std::vector<unsigned long> ReadProperty32(Display* display, Window window, Atom property,
                                          Atom type, long most) {
  Atom actualType = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  int status = XGetWindowProperty(display, window, property, 0, most, False, type, &actualType,
                                  &format, &count, &remaining, &data);
  std::vector<unsigned long> items;
  if (status == Success && actualType == type && format == 32 && data != nullptr) {
    // Xlib hands 32-bit items over as longs.
    const auto* first = reinterpret_cast<const unsigned long*>(data);
    items.assign(first, first + count);
  }
  // Freed on every path where Xlib handed back a buffer, including the ones the checks above
  // rejected.
  if (data != nullptr) XFree(data);
  return items;
}
