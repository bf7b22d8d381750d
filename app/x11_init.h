#pragma once

// Makes Xlib safe for connections used from several threads, and makes X errors
// end the process with exit code 1 without running static destructors, all but
// those that the program's window, destroyed by another client, leaves behind
// (IsErrorOfDestroyedWindow). Call first, before any other X call.
void InitX11Threads();
