#pragma once

// What several animation tests share: the generated banks and skeletons committed as fuzz seeds,
// read whole, and a graph owner that stands still at the origin.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "anim/anim_context.h"
#include "anim/skeleton.h"

inline std::vector<uint8_t> ReadAnimTestSeed(const char* target, const char* name) {
  const std::string path = std::string(AGFX_SOURCE_DIR) + "/tests/fuzz/seeds/" + target + "/" + name;
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file.good()) << path;
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Answers its skeleton (none unless set), the origin, heading 0, the identity and zeros.
struct StillAnimOwner : AnimGraphOwner {
  Kesta::Character::SkeletonInstance* skeleton = nullptr;
  Kesta::Character::SkeletonInstance* GetSkeletonInstance() override { return skeleton; }
  void GetPosition(float* out3) override { out3[0] = out3[1] = out3[2] = 0.0f; }
  float GetHeading() override { return 0.0f; }
  void SetPosition(const float*) override {}
  void SetHeading(float) override {}
  void GetWorldMatrix(float* out16) override {
    for (int i = 0; i < 16; ++i) out16[i] = (i % 5 == 0) ? 1.0f : 0.0f;
  }
  float GetScriptVariable(uint32_t) override { return 0.0f; }
  int32_t RunStateChoiceScript(uint32_t) override { return 0; }
  float EvaluateParameter(const AnimExpressionRecord&, const char*) override { return 0.0f; }
};
