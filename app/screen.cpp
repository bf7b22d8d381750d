#include "app/screen.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <vector>

#include "app/errors.h"
#include "app/message_box.h"
#include "app/run_flags.h"

FrameSlot frameSlots[kFrameSlotCount];
std::atomic<int64_t> nextSequence{1};
std::atomic<int64_t> lastBuiltSequence{0};
std::atomic<int32_t> framePause{0};
std::atomic<bool> forceNewFrame{false};
std::atomic<bool> frameCompareValid{false};

namespace {

constexpr int32_t kIllegalFunctionCall = 5;

constexpr int32_t kPauseIdle = 0;
constexpr int32_t kPauseRequested = 1;
constexpr int32_t kPauseGranted = 2;

constexpr int32_t kCellWidth = 8;
constexpr int32_t kCellHeight = 16;
constexpr size_t kPaletteSize = 256;
constexpr uint8_t kBlankCharacter = 32;
constexpr uint8_t kLightGrey = 7;

using Palette = std::array<uint32_t, kPaletteSize>;

// The standard 16-colour set, opaque; the rest of the palette stays 0.
constexpr std::array<uint32_t, 16> kStandardColours = {
    0xFF000000, 0xFF0000AA, 0xFF00AA00, 0xFF00AAAA, 0xFFAA0000, 0xFFAA00AA, 0xFFAA5500, 0xFFAAAAAA,
    0xFF555555, 0xFF5555FF, 0xFF55FF55, 0xFF55FFFF, 0xFFFF5555, 0xFFFF55FF, 0xFFFFFF55, 0xFFFFFFFF};

// The modes this program builds.
struct ModeShape {
  int32_t mode;
  bool isText;
  int32_t pixelWidth;  // pixel images only
  int32_t pixelHeight;
  int32_t bitsPerPixel;
  int32_t textColumns;  // the text grid, which a pixel image keeps for its cursor
  int32_t textRows;
};
constexpr ModeShape kModes[] = {
    {0, true, 0, 0, 0, 80, 25},
    {12, false, 640, 480, 4, 80, 30},
};

struct ScreenImage {
  ModeShape shape;
  // One colour number a pixel, rows from the top; or character and attribute a cell.
  std::vector<uint8_t> bytes;
  Palette palette{};
  uint8_t backgroundColour = 0;
  // Written by ClearScreen while frames are built, hence atomic.
  std::atomic<int32_t> cursorColumn{1};
  std::atomic<int32_t> cursorRow{1};
};

// What the last frame was made from; housekeeping thread only.
struct ComparisonCopy {
  std::vector<uint8_t> bytes;
  Palette palette{};
  int32_t cursorColumn = 0;
  int32_t cursorRow = 0;
  bool blinkPhase = false;
};

std::unique_ptr<ScreenImage> screenImage;
ComparisonCopy comparison;
int64_t buildFrameCalls = 0;  // housekeeping thread only

const ModeShape* FindMode(int32_t mode) {
  for (const ModeShape& shape : kModes) {
    if (shape.mode == mode) return &shape;
  }
  return nullptr;
}

// ClearScreen writes the image's bytes without the pause while BuildFrame reads
// them, so both go through relaxed atomics: a frame may mix old and new bytes
// (the next pass repairs it), but there is no data race.
uint8_t LoadImageByte(uint8_t& byte) {
  return std::atomic_ref<uint8_t>(byte).load(std::memory_order_relaxed);
}
void StoreImageByte(uint8_t& byte, uint8_t value) {
  std::atomic_ref<uint8_t>(byte).store(value, std::memory_order_relaxed);
}

void FillImage(ScreenImage& image) {
  if (image.shape.isText) {
    const auto attribute = static_cast<uint8_t>((image.backgroundColour << 4) | kLightGrey);
    for (size_t i = 0; i + 1 < image.bytes.size(); i += 2) {
      StoreImageByte(image.bytes[i], kBlankCharacter);
      StoreImageByte(image.bytes[i + 1], attribute);
    }
  } else {
    for (uint8_t& pixel : image.bytes) StoreImageByte(pixel, image.backgroundColour);
  }
}

std::unique_ptr<ScreenImage> NewImage(const ModeShape& shape) {
  const size_t byteCount = shape.isText ? size_t(shape.textColumns) * size_t(shape.textRows) * 2
                                        : size_t(shape.pixelWidth) * size_t(shape.pixelHeight);
  auto image = std::make_unique<ScreenImage>();
  image->shape = shape;
  image->bytes.resize(byteCount);
  std::copy(kStandardColours.begin(), kStandardColours.end(), image->palette.begin());
  FillImage(*image);
  return image;
}

// Asks the housekeeping thread to stop building frames and waits for its
// answer; the end of the run ends the wait too, as no frame is built after it.
// The wait sleeps between looks: a grant that never comes (the housekeeping
// thread could not start, and its box is up) must not cost a core meanwhile.
void AwaitFramePause() {
  if (framePause.load() == kPauseIdle) framePause.store(kPauseRequested);
  while (framePause.load() != kPauseGranted && !exitFlag.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Every read of the old image happens before the grant, so before the converter
// replaces the image.
void GrantFramePause() {
  if (framePause.load() != kPauseRequested) return;
  framePause.store(kPauseGranted);
  std::this_thread::yield();
}

int FindFreeSlot() {
  for (int i = kFrameSlotCount - 1; i >= 0; --i) {
    // Acquire: the window thread is done with a slot's pixels before it frees it.
    if (frameSlots[i].state.load(std::memory_order_acquire) == kSlotFree) return i;
  }
  return -1;
}

int FindOldestReadySlot() {
  int oldest = -1;
  for (int i = 0; i < kFrameSlotCount; ++i) {
    if (frameSlots[i].state.load(std::memory_order_acquire) != kSlotReady) continue;
    if (oldest < 0 || frameSlots[i].sequence.load() < frameSlots[oldest].sequence.load()) {
      oldest = i;
    }
  }
  return oldest;
}

// Puts the slot taken in state 2, or gives -1 when none is free or ready.
int TakeSlot() {
  for (;;) {
    const int free = FindFreeSlot();
    if (free >= 0) {
      frameSlots[free].state.store(kSlotBuilding, std::memory_order_release);
      return free;
    }
    const int oldest = FindOldestReadySlot();
    if (oldest < 0) return -1;
    // The window thread may show or free a ready slot at the same moment; a
    // slot it has taken must not be rebuilt under it, so look again then.
    int32_t expected = kSlotReady;
    if (frameSlots[oldest].state.compare_exchange_strong(expected, kSlotBuilding,
                                                         std::memory_order_acq_rel)) {
      return oldest;
    }
  }
}

bool ImageBytesEqual(ScreenImage& image) {
  if (image.bytes.size() != comparison.bytes.size()) return false;
  for (size_t i = 0; i < image.bytes.size(); ++i) {
    if (LoadImageByte(image.bytes[i]) != comparison.bytes[i]) return false;
  }
  return true;
}

bool PixelFrameNeeded(ScreenImage& image) {
  if (image.bytes.size() != comparison.bytes.size()) return true;
  if (forceNewFrame.load()) return true;
  if (!frameCompareValid.load()) return true;
  const size_t colours = size_t{1} << image.shape.bitsPerPixel;
  const bool samePalette = std::equal(image.palette.begin(), image.palette.begin() + colours,
                                      comparison.palette.begin());
  return !samePalette || !ImageBytesEqual(image);
}

// forceNewFrame is not consulted for a text image.
bool TextFrameNeeded(ScreenImage& image, bool blinkPhase) {
  if (!frameCompareValid.load()) return true;
  if (image.bytes.size() != comparison.bytes.size()) return true;
  if (image.palette != comparison.palette) return true;
  if (image.cursorColumn.load() != comparison.cursorColumn) return true;
  if (image.cursorRow.load() != comparison.cursorRow) return true;
  if (blinkPhase != comparison.blinkPhase) return true;
  return !ImageBytesEqual(image);
}

void RecordComparison(ScreenImage& image, bool blinkPhase) {
  // Reallocated only when the byte count changes.
  if (comparison.bytes.size() != image.bytes.size()) {
    comparison.bytes = std::vector<uint8_t>(image.bytes.size());
  }
  for (size_t i = 0; i < image.bytes.size(); ++i) {
    comparison.bytes[i] = LoadImageByte(image.bytes[i]);
  }
  comparison.palette = image.palette;
  comparison.cursorColumn = image.cursorColumn.load();
  comparison.cursorRow = image.cursorRow.load();
  comparison.blinkPhase = blinkPhase;
}

// Every cell is drawn with the blank glyph, which has no foreground pixel:
// nothing is ever printed, so no other glyph is needed.
void DrawTextCells(uint32_t* frame, const ModeShape& shape) {
  const int32_t frameWidth = shape.textColumns * kCellWidth;
  for (int32_t row = 0; row < shape.textRows; ++row) {
    for (int32_t column = 0; column < shape.textColumns; ++column) {
      const size_t at = (size_t(row) * size_t(shape.textColumns) + size_t(column)) * 2;
      const uint8_t attribute = comparison.bytes[at + 1];
      const uint32_t background = comparison.palette[(attribute >> 4) & 0x07];  // bit 7: blink
      uint32_t* cell = frame + size_t(row) * kCellHeight * frameWidth + size_t(column) * kCellWidth;
      for (int32_t y = 0; y < kCellHeight; ++y) {
        for (int32_t x = 0; x < kCellWidth; ++x) {
          cell[size_t(y) * frameWidth + x] = background;
        }
      }
    }
  }
}

void DrawPixels(uint32_t* frame) {
  for (size_t i = 0; i < comparison.bytes.size(); ++i) {
    frame[i] = comparison.palette[comparison.bytes[i]];
  }
}

// Step 7 up to the state change: the slot's buffer, size, the comparison copy
// and the pixels.
void MakeFrame(FrameSlot& slot, ScreenImage& image, bool blinkPhase) {
  const ModeShape& shape = image.shape;
  const int32_t width = shape.isText ? shape.textColumns * kCellWidth : shape.pixelWidth;
  const int32_t height = shape.isText ? shape.textRows * kCellHeight : shape.pixelHeight;
  const int32_t byteCount = width * height * 4;
  if (slot.capacity < byteCount) {
    slot.pixels.reset();
    slot.pixels = std::make_unique_for_overwrite<uint32_t[]>(size_t(byteCount) / 4);
    slot.capacity = byteCount;
  }
  slot.width = width;
  slot.height = height;
  RecordComparison(image, blinkPhase);
  if (shape.isText) {
    DrawTextCells(slot.pixels.get(), shape);
  } else {
    DrawPixels(slot.pixels.get());
  }
}

}  // namespace

void InitFrameSlots() {
  for (FrameSlot& slot : frameSlots) {
    slot.state.store(kSlotFree);
    slot.sequence.store(0);
  }
}

void SetScreenMode(int32_t mode) {
  if (pendingError != 0) return;  // 1
  // 2: the refused modes 3 to 6 and above 13, and any other mode this program
  // does not build.
  const ModeShape* shape = FindMode(mode);
  if (shape == nullptr) {
    RaiseError(kIllegalFunctionCall);
    return;
  }
  if (screenImage && screenImage->shape.mode == mode) return;  // 3
  // Read once: the start-up raises it before any other thread exists.
  const bool framesRunning = framesStarted.load();
  if (framesRunning) AwaitFramePause();  // 4
  frameCompareValid.store(false);        // 5
  screenImage.reset();                   // 6
  screenImage = NewImage(*shape);        // 7
  // 8: after the new image is complete, so that BuildFrame sees it so.
  if (framesRunning) framePause.store(kPauseIdle);
}

void ClearScreen() {
  if (pendingError != 0 || !screenImage) return;
  FillImage(*screenImage);
  screenImage->cursorColumn.store(1);
  screenImage->cursorRow.store(1);
}

void BuildFrame() {
  const bool blinkPhase = ((buildFrameCalls++ >> 3) & 1) != 0;
  GrantFramePause();  // 1
  // 2: back to idle means a new image is complete; none exists before the start-up.
  if (framePause.load() != kPauseIdle || !screenImage) {
    GrantFramePause();
    return;
  }
  const int slotIndex = TakeSlot();  // 3
  if (slotIndex < 0) {
    ShowAlert("Software frame buffer: Failed to find available frame");
    return;
  }
  FrameSlot& slot = frameSlots[slotIndex];
  const int64_t sequence = nextSequence.fetch_add(1);  // 4
  slot.sequence.store(sequence);
  ScreenImage& image = *screenImage;
  const bool needed =
      image.shape.isText ? TextFrameNeeded(image, blinkPhase) : PixelFrameNeeded(image);  // 5, 6
  if (needed) {
    MakeFrame(slot, image, blinkPhase);  // 7
    forceNewFrame.store(false);
    frameCompareValid.store(true);
    slot.state.store(kSlotReady, std::memory_order_release);
    lastBuiltSequence.store(sequence, std::memory_order_release);
  } else {
    lastBuiltSequence.store(sequence, std::memory_order_release);  // 8
    slot.state.store(kSlotFree, std::memory_order_release);
  }
  GrantFramePause();  // 9
}

int32_t CurrentScreenMode() { return screenImage ? screenImage->shape.mode : -1; }

std::span<uint8_t> ScreenImageBytes() {
  if (!screenImage) return {};
  return screenImage->bytes;
}

void ResetScreen() {
  screenImage.reset();
  comparison = ComparisonCopy{};
  buildFrameCalls = 0;
  InitFrameSlots();
  for (FrameSlot& slot : frameSlots) {
    slot.pixels.reset();
    slot.width = 0;
    slot.height = 0;
    slot.capacity = 0;
  }
  nextSequence.store(1);
  lastBuiltSequence.store(0);
  framePause.store(kPauseIdle);
  forceNewFrame.store(false);
  frameCompareValid.store(false);
}
