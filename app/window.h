// The program's window.
#pragma once

// Start-up steps 8 to 16 on the first thread: freeglut, the window "Untitled",
// GLEW, the callbacks, the event loop. Ends the process with exit code 1 when
// no display mode is possible. Returns only if the event loop does (then 0).
int RunWindow(int argc, char** argv);
