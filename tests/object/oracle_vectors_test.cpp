// Writes inputs and our results for the independent NumPy oracles (tests/oracles), which run
// this program with AGFX_ORACLE_DIR set. Without it these tests are skipped.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine/math/matrix4.h"
#include "engine/math/scalar.h"
#include "object/object_probes.h"
#include "support/oracle_vector_file.h"

namespace {

// Draws rotations, floats and object poses from fixed seeds, runs them through the engine's maths
// and scene objects, and writes each record's inputs beside the results. No result is compared
// here, so a wrong one shows up when an oracle reads the file. Because a record carries its own
// inputs, its reader need not repeat the random sequence. Adding a draw in the middle of a test
// changes the later records of that test.
RQ::Vector3 RandomAxis(std::mt19937& rng) {
  std::normal_distribution<float> n(0.0f, 1.0f);
  // Three independent normal draws favour no direction once normalised, whereas uniform draws from
  // a cube would favour its corners.
  RQ::Vector3 v(n(rng), n(rng), n(rng));
  v.Normalize();
  return v;
}

RQ::Matrix4 RandomPose(std::mt19937& rng) {
  std::uniform_real_distribution<float> angle(-3.1f, 3.1f);
  std::uniform_real_distribution<float> place(-50.0f, 50.0f);
  return probes::Pose(RandomAxis(rng), angle(rng), RQ::Vector3(place(rng), place(rng), place(rng)));
}

TEST(OracleVectors, Rotations) {
  VectorFile out("object_rotations.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(20261215);
  // Seven radians is more than a full turn (about 6.283), so angles that wrap are covered both
  // ways.
  std::uniform_real_distribution<float> angle(-7.0f, 7.0f);
  for (int i = 0; i < 200; ++i) {
    const RQ::Vector3 axis = RandomAxis(rng);
    const float a = angle(rng);
    RQ::Matrix4 m;
    RQ::Matrix4::FromAxisAngle(m, axis, a);
    out.Word("axis").Floats({axis.x, axis.y, axis.z, a}).Floats(m.m, 16).End();
    // m still holds the previous rotation, so an element left unwritten by this call would show in
    // the record.
    RQ::Matrix4::MakeRotationX(a, m);
    out.Word("x").Floats({a}).Floats(m.m, 16).End();
    RQ::Matrix4::MakeRotationY(a, m);
    out.Word("y").Floats({a}).Floats(m.m, 16).End();
    RQ::Matrix4::MakeRotationZ(a, m);
    out.Word("z").Floats({a}).Floats(m.m, 16).End();

    const RQ::Matrix4 start = RandomPose(rng);
    const struct {
      const char* word;
      void (*rotate)(RQ::Matrix4&, float);
    } locals[] = {{"localx", &RQ::Matrix4::RotateLocalX},
                  {"localy", &RQ::Matrix4::RotateLocalY},
                  {"localz", &RQ::Matrix4::RotateLocalZ}};
    for (const auto& local : locals) {
      // The rotation works in place, so it gets a copy: the record needs start unchanged as its
      // input.
      RQ::Matrix4 turned = start;
      local.rotate(turned, a);
      out.Word(local.word).Floats({a}).Floats(start.m, 16).Floats(turned.m, 16).End();
    }
    RQ::Matrix4 turned = start;
    RQ::Matrix4::RotateAboutLocalAxis(turned, axis, a);
    out.Word("about").Floats({axis.x, axis.y, axis.z, a}).Floats(start.m, 16).Floats(turned.m, 16).End();
  }
}

TEST(OracleVectors, FloatToInt) {
  VectorFile out("object_float_to_int.txt");
  OPEN_OR_SKIP(out);
  auto write = [&](float x) {
    uint32_t bits;
    // The bit pattern identifies the input exactly, including NaN and the sign of zero, which
    // decimal text could lose.
    std::memcpy(&bits, &x, sizeof bits);
    out.Hex(bits).Int(RQ::FloatToInt(x)).End();
  };
  // The limits of int32 are bracketed: 2147483520 is the largest float below 2^31, and -2147483904
  // is the next float below -2^31. 8388607.5 is the largest float that still has a fraction.
  for (float x : {0.4999995f, 2.5f, -1.9999995f, 2147483648.0f,
                  std::numeric_limits<float>::quiet_NaN(), 0.0f, -0.0f, 0.9999995f, 0.999999f,
                  -0.9999995f, 1.5f, 3.5f, -2.5f, 2147483520.0f, -2147483648.0f, -2147483904.0f,
                  std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                  1e-30f, 8388607.5f, 16777215.0f}) {
    write(x);
  }
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> wide(-1e6f, 1e6f);
  std::uniform_int_distribution<int> whole(-100000, 100000);
  std::uniform_real_distribution<float> near(-2e-6f, 2e-6f);
  for (int i = 0; i < 2000; ++i) {
    write(wide(rng));
    write(static_cast<float>(whole(rng)) + near(rng));  // around the integers, where it matters
  }
}

// A child under a turning parent, in both attachment modes, and SetWorldMatrix's solution.
TEST(OracleVectors, AttachmentModes) {
  VectorFile out("object_attachment.txt");
  OPEN_OR_SKIP(out);
  std::mt19937 rng(34);
  for (int32_t mode : {0, CGameObject::kFollowPosition}) {
    probes::TestRoot root;
    CGameObject top;
    CGameObject parent;
    CGameObject child;
    probes::Attach(top, root);
    probes::Attach(parent, top);
    probes::Attach(child, parent, mode);
    const RQ::Matrix4 local = RandomPose(rng);
    child.SetLocalMatrix(local);
    // The child's local matrix stays fixed here, so its world matrix changes through the parent
    // alone. The last angle, 23 * 0.3 = 6.9, passes a full turn.
    for (int step = 0; step < 24; ++step) {
      const float a = 0.3f * static_cast<float>(step);
      // The orbit: the parent turns about its vertical axis at a fixed place.
      parent.SetLocalMatrix(probes::Pose(RQ::Vector3(0.0f, 0.0f, 1.0f), a, RQ::Vector3(3.0f, -1.0f, 2.0f)));
      out.Word("orbit").Int(mode).Floats(parent.WorldMatrix().m, 16).Floats(local.m, 16)
          .Floats(child.WorldMatrix().m, 16).End();
    }
    // The ancestors are placed before the child, because the local matrix solved for the child
    // belongs to the parent's world matrix at that moment.
    for (int i = 0; i < 50; ++i) {
      top.SetWorldMatrix(RandomPose(rng));
      parent.SetLocalMatrix(RandomPose(rng));
      const RQ::Matrix4 world = RandomPose(rng);
      child.SetWorldMatrix(world);
      out.Word("solve").Int(mode).Floats(parent.WorldMatrix().m, 16).Floats(world.m, 16)
          .Floats(child.LocalMatrix().m, 16).End();
    }
  }
}

}  // namespace
