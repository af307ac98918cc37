#pragma once

// The screen viewports: a rectangle of the screen and the transform that maps the unit square
// onto it. The server draws nothing; the frame and the level load set the shared one to the
// whole screen. Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"

// The handheld's screen, which the whole-screen viewports cover.
constexpr int32_t kScreenWidth = 480;
constexpr int32_t kScreenHeight = 272;

class CViewport {
 public:
  // Every field zero, id 0, the transform invalid and the changed flag set.
  CViewport() = default;
  CViewport(float x0, float y0, float x1, float y1, uint32_t id);

  // Stores the corners, width x1 - x0 and height y1 - y0; the transform invalid, changed set.
  void SetRect(float x0, float y0, float x1, float y1);
  // Built when invalid: rows (width, 0, 0, 0), (0, height, 0, 0), (0, 0, 1, 0) and
  // (x0 + x1 - 1, -(y0 + y1 - 1), 0, 1).
  const RQ::Matrix4& GetMatrix();

  float X0() const { return x0_; }
  float Y0() const { return y0_; }
  float X1() const { return x1_; }
  float Y1() const { return y1_; }
  float Width() const { return width_; }
  float Height() const { return height_; }
  uint32_t Id() const { return id_; }
  bool TransformValid() const { return transformValid_ != 0; }
  bool Changed() const { return changed_ != 0; }
  void ClearChanged() { changed_ = 0; }

 private:
  RQ::Matrix4 transform_;
  float x0_ = 0.0f;
  float y0_ = 0.0f;
  float x1_ = 0.0f;
  float y1_ = 0.0f;
  float width_ = 0.0f;
  float height_ = 0.0f;
  uint32_t id_ = 0;
  uint8_t transformValid_ = 0;
  uint8_t changed_ = 1;
};

// The viewport that the frame resets to the whole screen.
CViewport& GetSharedViewport();
