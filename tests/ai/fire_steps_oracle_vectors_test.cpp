// Writes the headings of rig point rotations for the SciPy check of
// tests/oracles/test_ai_fire_steps_oracle.py: random unit rotations, turns about the vertical
// and rotations whose forward axis stands straight up or down. Run with AGFX_ORACLE_DIR set;
// without it this test skips.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "ai/fire_steps.h"
#include "anim/runtime_rigs/runtime_rigs.h"
#include "support/oracle_vector_file.h"

namespace fire_steps_oracle_vectors_test {
namespace {

void Write(VectorFile& out, float x, float y, float z, float w) {
  RigPointCandidate record;
  record.rotation[0] = x;
  record.rotation[1] = y;
  record.rotation[2] = z;
  record.rotation[3] = w;
  out.Word("heading").Floats({x, y, z, w, RigRecord_GetHeading(record)}).End();
}

TEST(OracleVectorsFireSteps, RigRecordHeadings) {
  VectorFile out("ai_fire_step_headings.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(1050);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::uniform_real_distribution<float> angle(-3.14159265f, 3.14159265f);
  for (int i = 0; i < 400; ++i) {
    float q[4] = {normal(rng), normal(rng), normal(rng), normal(rng)};
    const float n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    Write(out, q[0] / n, q[1] / n, q[2] / n, q[3] / n);
  }
  for (int i = 0; i < 60; ++i) {
    const float half = 0.5f * angle(rng);
    Write(out, 0.0f, 0.0f, std::sin(half), std::cos(half));
  }
  // The forward axis straight up or down: c is exactly 1 or -1.
  Write(out, 0.5f, 0.5f, 0.5f, 0.5f);
  Write(out, -0.5f, -0.5f, 0.5f, 0.5f);
  Write(out, 0.0f, 0.0f, 0.0f, 1.0f);
  Write(out, 0.0f, 0.0f, 1.0f, 0.0f);
}

}  // namespace
}  // namespace fire_steps_oracle_vectors_test
