#include "app/box_stacking.h"

bool CoversBox(const StackedWindow& other, const StackedWindow& box) {
  if (!other.viewable || !other.inputOutput || other.overrideRedirect || other.keptAbove) {
    return false;
  }
  return other.x < box.x + box.width && box.x < other.x + other.width &&
         other.y < box.y + box.height && box.y < other.y + other.height;
}

unsigned long WindowToStayAbove(const StackedWindow& box, const std::vector<StackedWindow>& over) {
  for (auto window = over.rbegin(); window != over.rend(); ++window) {
    if (CoversBox(*window, box)) return window->id;
  }
  return 0;
}
