// Writes the projectile generator's solved launches and its turn about an axis for the NumPy
// oracle (tests/oracles/test_proj_generator_oracle.py), which runs this program with
// AGFX_ORACLE_DIR set. Without it these tests are skipped.

#include <gtest/gtest.h>

#include <random>

#include "engine/math/matrix4.h"
#include "logic/proj_generator.h"
#include "server/match/match_helpers.h"
#include "support/oracle_vector_file.h"

namespace {

TEST(OracleVectors, ProjGeneratorLaunches) {
  VectorFile out("proj_launches.txt");
  OPEN_OR_SKIP(out);
  struct Row {
    RQ::Vector3 offset;
    float speed;
  };
  // Level, above, below, steeply above and below, straight up and down, out of reach.
  const Row rows[] = {
      {{40, 0, 0}, 1.0f},   {{30, 10, 12}, 1.0f},  {{-25, 5, -15}, 0.8f}, {{3, 4, 30}, 1.0f},
      {{2, -1, -40}, 0.6f}, {{0, 0, 20}, 1.0f},    {{0, 0, -20}, 1.0f},   {{5000, 0, 0}, 0.5f},
      {{10, 0, 0.75f}, 0.8f}, {{0.5f, 0, -60}, 0.3f},
  };
  for (const Row& row : rows) {
    const RQ::Vector3 L = ProjGenerator_SolveLaunch(row.offset, row.speed);
    out.Floats({row.offset.x, row.offset.y, row.offset.z, row.speed, L.x, L.y, L.z}).End();
  }
  std::mt19937 rng(20261217);
  std::uniform_real_distribution<float> flat(-80.0f, 80.0f);
  std::uniform_real_distribution<float> height(-40.0f, 40.0f);
  std::uniform_real_distribution<float> speed(0.3f, 1.5f);
  for (int i = 0; i < 400; ++i) {
    const RQ::Vector3 offset(flat(rng), flat(rng), height(rng));
    const float s = speed(rng);
    const RQ::Vector3 L = ProjGenerator_SolveLaunch(offset, s);
    out.Floats({offset.x, offset.y, offset.z, s, L.x, L.y, L.z}).End();
  }
}

TEST(OracleVectors, ProjGeneratorTurns) {
  VectorFile out("proj_turns.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(20261218);
  std::normal_distribution<float> n(0.0f, 1.0f);
  std::uniform_real_distribution<float> angle(-7.0f, 7.0f);
  for (int i = 0; i < 300; ++i) {
    RQ::Vector3 axis(n(rng), n(rng), n(rng));
    axis.Normalize();
    const RQ::Vector3 x(n(rng), n(rng), n(rng));
    const float a = angle(rng);
    const RQ::Vector3 turned = ProjGenerator_Turn(x, axis, a);
    RQ::Matrix4 m;
    m.Identity();
    RotateAboutAxis(m, axis, a);
    out.Floats({x.x, x.y, x.z, axis.x, axis.y, axis.z, a, turned.x, turned.y, turned.z})
        .Floats(m.m, 16)
        .End();
  }
}

}  // namespace
