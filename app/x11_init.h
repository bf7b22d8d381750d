#pragma once

// Makes Xlib safe for connections used from several threads. Call first, before
// any other X call.
void InitX11Threads();
