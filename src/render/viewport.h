#pragma once

#include <cstdint>

// The handheld's screen, which the whole-screen viewports cover.
constexpr int32_t kScreenWidth = 480;
constexpr int32_t kScreenHeight = 272;

// TODO(pending): the viewports of the render side; declared with what the frame sets.
class CViewport {
 public:
  void SetRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
};

// The viewport that the frame resets to the whole screen.
CViewport& GetSharedViewport();
