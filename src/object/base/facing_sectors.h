#pragma once

// The character facing sectors: a sector is entered when the angle lies within its outer bounds
// and kept while it stays within its inner bounds, which reach pi/100 beyond the outer ones
// toward the neighbouring sector (hysteresis against flicker at a border).

#include <cstdint>

struct FacingSector {
  float outerLow;
  float outerHigh;
  float innerLow;
  float innerHigh;
  uint32_t key;
  uint32_t value;
  uint8_t flag;
  float weight;
};

constexpr uint32_t kFacingSectorCount = 4;
constexpr float kFacingSectorPi = 3.14159265358979f;
constexpr float kFacingSectorHalfPi = 1.57079632679490f;
constexpr float kFacingSectorMargin = 0.031415927f;

// Record 0 is a placeholder that no angle enters.
constexpr FacingSector kFacingSectors[kFacingSectorCount] = {
    {-10000.0f, -10000.0f, -10000.0f, -10000.0f, 0xFFFFFFFFu, 0, 0, 0.0f},
    {-kFacingSectorPi, -kFacingSectorHalfPi, -kFacingSectorPi, -1.5393804f, 0, 2, 0, 1.0f},
    {-kFacingSectorHalfPi, kFacingSectorHalfPi, -1.6022123f, 1.6022123f, 0, 1, 0, 0.0f},
    {kFacingSectorHalfPi, kFacingSectorPi, 1.5393804f, kFacingSectorPi, 0, 2, 0, 1.0f},
};
