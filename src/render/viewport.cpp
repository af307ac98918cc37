/*
 * Keeps a screen rectangle and builds its matrix lazily: SetRect only marks the matrix stale, and
 * the next GetMatrix rebuilds and caches it.
 */
#include "render/viewport.h"

CViewport::CViewport(float x0, float y0, float x1, float y1, uint32_t id) : id_(id) { SetRect(x0, y0, x1, y1); }

void CViewport::SetRect(float x0, float y0, float x1, float y1) {
  x0_ = x0;
  y0_ = y0;
  x1_ = x1;
  y1_ = y1;
  width_ = x1 - x0;
  height_ = y1 - y0;
  transformValid_ = 0;
  changed_ = 1;
}

const RQ::Matrix4& CViewport::GetMatrix() {
  if (transformValid_ == 0) {
    // Corners (0, 0) and (480, 272) give scales 480 and 272 and the last row (479, -271, 0, 1).
    const float values[16] = {width_, 0.0f,    0.0f, 0.0f,  //
                              0.0f,   height_, 0.0f, 0.0f,  //
                              0.0f,   0.0f,    1.0f, 0.0f,  //
                              x0_ + x1_ - 1.0f, -(y0_ + y1_ - 1.0f), 0.0f, 1.0f};
    transform_.Set(values);
    transformValid_ = 1;
  }
  return transform_;
}

CViewport& GetSharedViewport() {
  static CViewport viewport;
  return viewport;
}
