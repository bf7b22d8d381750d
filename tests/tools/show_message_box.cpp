// Shows one real message box and prints the answer (0 when none could be
// shown), for the end-to-end tests.
// Usage: show_message_box STYLE OWNER TITLE TEXT   (numbers as in C: 0x1004, 0)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/x11_message_box.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s STYLE OWNER TITLE TEXT\n", argv[0]);
    return 2;
  }
  auto style = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 0));
  unsigned long owner = std::strtoul(argv[2], nullptr, 0);
  int answer = ShowX11MessageBox(argv[4], argv[3], style, owner);
  std::printf("%d\n", answer);
  return 0;
}
