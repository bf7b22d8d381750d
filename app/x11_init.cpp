#include "app/x11_init.h"

#include <X11/Xlib.h>

void InitX11Threads() { XInitThreads(); }
