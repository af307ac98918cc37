#include "render/viewport.h"

// TODO(pending): the viewports.
void CViewport::SetRect(int32_t, int32_t, int32_t, int32_t) {}

CViewport& GetSharedViewport() {
  static CViewport viewport;
  return viewport;
}
