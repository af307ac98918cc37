// Cameras, shakes, camera attach nodes and viewports: the field of view with and without a
// wide screen and under a controller, the lazy view, projection and view-projection (hand cases
// here, NumPy in tests/oracles), the transforms that invalidate the view, the twenty shake
// presets and the start rule, random phases on a set generator state, directional axes, the
// attach table of 32 nodes found by name from a generated property database, the viewport
// matrix, and the level hooks that set the scene's cameras.

#include "render/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/math/scalar.h"
#include "engine/random.h"
#include "loading/datagen_files.h"
#include "object/data/object_registries.h"
#include "object/data/world_entry.h"
#include "object/scene/lod_manager.h"
#include "object/scene/scene_root.h"
#include "render/level_render.h"
#include "render/viewport.h"
#include "support/oracle_vector_file.h"

namespace camera_test {
namespace {

// TestWideScreen returns this flag, so a case picks the screen's shape by writing it before it
// sets a field of view.
bool gWide = false;
bool TestWideScreen() { return gWide; }

// The wide screen query and the generator state are global. SetUp fixes both before a test body
// runs, and TearDown takes the query out again so that later tests do not ask this file's
// function.
class CameraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gWide = false;
    Camera_SetWideScreenQuery(&TestWideScreen);
    RandomSetState(kRandomInitialState);
  }
  void TearDown() override { Camera_SetWideScreenQuery(nullptr); }
};

// The rows are right, forward, up and position, with 0, 0, 0, 1 down the last column. Forward
// therefore lies in m[4] to m[6] and the position in m[12] to m[14], which is where the tests
// below look for them.
RQ::Matrix4 Placement(RQ::Vector3 right, RQ::Vector3 forward, RQ::Vector3 up, RQ::Vector3 position) {
  const float values[16] = {right.x,   right.y,   right.z,   0, forward.x,  forward.y,  forward.z,  0,
                            up.x,      up.y,      up.z,      0, position.x, position.y, position.z, 1};
  RQ::Matrix4 m;
  m.Set(values);
  return m;
}

TEST_F(CameraTest, ConstructionGivesTheDefaultsWithNothingBuilt) {
  CCamera camera;
  EXPECT_EQ(camera.NearPlane(), 0.001f);
  EXPECT_EQ(camera.FarPlane(), 1000.0f);
  // For a perspective camera, parameters 0 and 1 are the tangents of the half angles and 2 and 3
  // the whole angles. The angles stay 0 until a field of view is set.
  const float params[4] = {0.5f, 0.5f, 0.0f, 0.0f};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(camera.Parameter(i), params[i]) << i;
  EXPECT_TRUE(camera.IsPerspective());
  EXPECT_EQ(camera.Controller(), 0);
  EXPECT_FALSE(camera.ViewValid() || camera.ProjectionValid() || camera.ViewProjectionValid());
  EXPECT_EQ(camera.WorldMatrix().m[0], 1.0f);
  EXPECT_EQ(camera.GetShake().Owner(), nullptr) << "the owner link waits for SetController";
  camera.SetController(3);
  EXPECT_EQ(camera.GetShake().Owner(), &camera);
}

// The argument is the horizontal half angle of a 4:3 screen: tan(0.61086524) = 0.7002075, and
// three quarters of it, 0.5251556, is the vertical tangent. A wide screen keeps the vertical one
// and widens the horizontal to 0.5251556 x 16 / 9 = 0.9336100.
TEST_F(CameraTest, TheFieldOfViewFollowsTheScreenAndIsRefusedUnderAController) {
  struct {
    const char* name;
    bool wide;
    int32_t controller;
    bool accepted;
    float tanH, tanV;
  } cases[] = {
      {"4:3", false, 0, true, 0.7002075f, 0.5251556f},
      {"wide screen", true, 0, true, 0.9336100f, 0.5251556f},
      {"under a controller", false, 1, false, 0.5f, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gWide = c.wide;
    CCamera camera;
    camera.SetController(c.controller);
    // Asking for the product builds the projection too. Without this the projection would be
    // invalid from the start, and the check after the setter could not tell an accepted call from
    // a refused one.
    camera.ViewProjectionMatrix();
    camera.ClearChanged();
    EXPECT_EQ(camera.SetFieldOfView(0.61086524f), c.accepted);
    EXPECT_NEAR(camera.Parameter(0), c.tanH, 1e-5f);
    EXPECT_NEAR(camera.Parameter(1), c.tanV, 1e-5f);
    if (c.accepted) {
      EXPECT_NEAR(camera.Parameter(2), 2.0f * std::atan(c.tanH), 1e-5f);
      EXPECT_NEAR(camera.Parameter(3), 2.0f * std::atan(c.tanV), 1e-5f);
      EXPECT_NEAR(Camera_FieldOfView(&camera), 2.0f * std::atan(c.tanH), 1e-5f);
    } else {
      EXPECT_EQ(camera.Parameter(2), 0.0f);
    }
    EXPECT_EQ(camera.ProjectionValid(), !c.accepted) << "refused: nothing changed";
    EXPECT_EQ(camera.Changed(), c.accepted);
  }
}

TEST_F(CameraTest, OtherProjectionSettersAndTheLevelOfDetailsAngle) {
  CCamera camera;
  camera.SetController(1);
  // Both arguments are half angles, so parameter 3 is twice the second one: 2 x 0.61086524 x
  // 0.5625 = 0.6872.
  camera.SetFieldOfViewXY(0.61086524f, 0.61086524f * 0.5625f);  // taken under a controller too
  EXPECT_NEAR(camera.Parameter(0), std::tan(0.61086524f), 1e-6f);
  EXPECT_NEAR(camera.Parameter(3), 2.0f * 0.61086524f * 0.5625f, 1e-6f);
  // The result is false although the camera does become orthographic, so it does not signal a
  // refusal as SetFieldOfView's does. Parameters 0 and 1 now carry the size instead of tangents,
  // and the angle goes back to 0.
  EXPECT_FALSE(camera.SetOrthographic(480.0f, 272.0f));
  EXPECT_FALSE(camera.IsPerspective());
  EXPECT_EQ(camera.Parameter(0), 480.0f);
  EXPECT_EQ(camera.Parameter(2), 0.0f);
  EXPECT_EQ(Camera_FieldOfView(&camera), CLodManager::kDefaultFieldOfView) << "no angle";
  // The query takes a plain game object or null as well, and answers with the level of detail's
  // default instead of reading camera data.
  CGameObject notACamera;
  EXPECT_EQ(Camera_FieldOfView(&notACamera), CLodManager::kDefaultFieldOfView);
  EXPECT_EQ(Camera_FieldOfView(nullptr), CLodManager::kDefaultFieldOfView);
}

TEST_F(CameraTest, TheViewLooksAlongTheForwardRowWithUpAsY) {
  CCamera camera;
  // The camera stands at (1, 2, 3) and looks along +y. The world point (1, 6, 3) is 4 ahead of it
  // and must come out as view z = 4; a step along world z becomes view y, and a step along world x
  // stays view x.
  camera.SetWorldMatrix(Placement({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 2, 3}));
  camera.Update(1.0f);
  ASSERT_TRUE(camera.ViewValid() && camera.ProjectionValid() && camera.ViewProjectionValid());
  struct {
    RQ::Vector3 world, view;
  } points[] = {{{1, 6, 3}, {0, 0, 4}}, {{2, 2, 3}, {1, 0, 0}}, {{1, 2, 5}, {0, 2, 0}}};
  for (const auto& p : points) {
    RQ::Vector3 out;
    RQ::Matrix4::TransformPoint(p.world, camera.ViewMatrix(), out);
    EXPECT_NEAR(out.x, p.view.x, 1e-6f);
    EXPECT_NEAR(out.y, p.view.y, 1e-6f);
    EXPECT_NEAR(out.z, p.view.z, 1e-6f);
  }
  // The projection reaches 100 times the far plane: its far depth lies there.
  camera.SetNearPlane(0.5f);
  camera.SetFarPlane(10.0f);
  RQ::Vector4 clip;
  // The point is 1000 ahead of the camera, which is 100 x the far plane of 10, so its depth after
  // the divide is 1. The getter rebuilds what the two plane setters marked; no Update is needed in
  // between.
  RQ::Matrix4::TransformPoint4(RQ::Vector3(1, 2 + 1000.0f, 3), camera.ViewProjectionMatrix(), clip);
  EXPECT_NEAR(clip.z / clip.w, 1.0f, 1e-4f);
}

TEST_F(CameraTest, EveryTransformMarksTheViewInvalidAndTheNextUpdateRebuildsIt) {
  struct {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each one gets the
    // camera it acts on as its argument.
    void (*apply)(CCamera&);
  } transforms[] = {
      {"translate", [](CCamera& c) { c.Translate(RQ::Vector3(1, 0, 0)); }},
      {"set world", [](CCamera& c) { c.SetWorldMatrix(Placement({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 2})); }},
      {"set local", [](CCamera& c) { c.SetLocalMatrix(Placement({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 3, 0})); }},
      {"pre-multiply", [](CCamera& c) { c.PreMultiplyWorld(Placement({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0})); }},
      {"post-multiply", [](CCamera& c) { c.PostMultiplyWorld(Placement({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0})); }},
      {"rotate about an axis", [](CCamera& c) { c.RotateAboutAxis(RQ::Vector3(0, 0, 1), 0.5f); }},
      {"rotate x", [](CCamera& c) { c.RotateLocalX(0.5f); }},
      {"rotate y", [](CCamera& c) { c.RotateLocalY(0.5f); }},
      {"rotate z", [](CCamera& c) { c.RotateLocalZ(0.5f); }},
      {"set position", [](CCamera& c) { c.SetPosition(RQ::Vector3(4, 5, 6)); }},
      {"set axes", [](CCamera& c) { c.SetAxes({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}); }},
      {"reorthogonalise", [](CCamera& c) { c.Reorthogonalize(); }},
      {"reset", [](CCamera& c) { c.ResetTransform(); }},
  };
  for (const auto& t : transforms) {
    SCOPED_TRACE(t.name);
    CCamera camera;
    // This placement is tilted but already orthonormal (0.8 x 0.8 + 0.6 x 0.6 = 1).
    // Reorthogonalize has next to nothing to correct here and must mark the view all the same: the
    // mark follows the call, not a change in the numbers.
    camera.SetWorldMatrix(Placement({1, 0, 0}, {0, 0.8f, 0.6f}, {0, -0.6f, 0.8f}, {7, 8, 9}));
    // All three matrices have to be valid before the transform, or the checks for an invalid view
    // would pass without it.
    camera.Update(1.0f);
    t.apply(camera);
    EXPECT_FALSE(camera.ViewValid());
    EXPECT_FALSE(camera.ViewProjectionValid());
    EXPECT_TRUE(camera.ProjectionValid()) << "the projection does not follow the placement";
    camera.Update(1.0f);
    // The rebuilt view takes the camera's own position to the origin.
    RQ::Vector3 eye;
    // Row 3 is the camera's world position. The squared distance is compared, so 1e-8 allows an
    // error of about 1e-4 in length.
    RQ::Matrix4::TransformPoint(camera.WorldMatrix().Row(3), camera.ViewMatrix(), eye);
    EXPECT_NEAR(RQ::Dot(eye, eye), 0.0f, 1e-8f);
  }
  // A translation moves the position row only.
  CCamera camera;
  camera.Translate(RQ::Vector3(1, 2, 3));
  EXPECT_EQ(camera.WorldMatrix().m[13], 2.0f);
  EXPECT_EQ(camera.WorldMatrix().m[5], 1.0f);
  // The near and far planes leave the view and mark the projection.
  camera.Update(1.0f);
  camera.ClearChanged();
  // The opposite case to the transforms: a plane change leaves the view valid but spoils the
  // projection, and the product with it because it contains the projection.
  camera.SetFarPlane(50.0f);
  EXPECT_TRUE(camera.ViewValid());
  EXPECT_FALSE(camera.ProjectionValid() || camera.ViewProjectionValid());
  EXPECT_TRUE(camera.Changed());
}

TEST_F(CameraTest, TheTwentyPresetsAndKindsOutsideThem) {
  struct {
    int32_t kind;
    float amplitude, frequency, duration;
  } presets[] = {{0, 0.6f, 4, 10}, {3, 1.25f, 3, 30}, {5, 3, 8, 55},   {9, 0.25f, 1, 6},
                 {14, 0.5f, 20, 6}, {18, 2, 20, 6},   {19, 1, 4, 6},   {20, -1, -1, -1},
                 {25, -1, -1, -1},  {-1, -1, -1, -1}};
  for (const auto& p : presets) {
    // The outputs start at -1, a value no preset in the table uses. A kind expected to give -1 is
    // thus one for which GetShakePreset wrote nothing, as happens below 0 and from 20 up.
    float a = -1, f = -1, d = -1;
    GetShakePreset(p.kind, &a, &f, &d);
    EXPECT_EQ(a, p.amplitude) << p.kind;
    EXPECT_EQ(f, p.frequency) << p.kind;
    EXPECT_EQ(d, p.duration) << p.kind;
  }
  // A kind past the table asks for a shake of zeros, which starts nothing.
  CCamera camera;
  camera.ShakeByKind(25, nullptr);
  EXPECT_FALSE(camera.GetShake().Running());
  // The duration is what the amplitude's decay and the phase speeds are divided by, so a shake of
  // length 0 has no usable rate and is not started.
  camera.Shake(2.0f, 3.0f, 0.0f, nullptr);
  EXPECT_FALSE(camera.GetShake().Running()) << "a duration of 0 does nothing";
}

TEST_F(CameraTest, ARunningShakeWinsUntilItHasDecayed) {
  CCamera camera;
  camera.SetController(0);
  // The start rule compares a new shake with what is left of the running one, not with its
  // starting values, and the new one has to win on both length and strength.
  camera.ShakeByKind(5, nullptr);  // 3, 8, 55
  ASSERT_TRUE(camera.GetShake().Running());
  for (int i = 0; i < 10; ++i) camera.UpdateWithShake(1.0f);
  EXPECT_FLOAT_EQ(camera.GetShake().Remaining(), 45.0f);
  // The amplitude falls in a straight line to 0 over the duration: 3 / 55 per tick, so after 10
  // ticks 3 - 30 / 55 = 2.4545 is left.
  EXPECT_NEAR(camera.GetShake().Amplitude(), 3.0f - 10.0f * 3.0f / 55.0f, 1e-5f);
  camera.ShakeByKind(0, nullptr);  // 0.6, 4, 10: shorter and weaker
  EXPECT_FLOAT_EQ(camera.GetShake().Frequency(), 8.0f);
  // The same preset now wins, since 55 is longer than the remaining 45 and 3 stronger than the
  // remaining 2.4545.
  camera.ShakeByKind(5, nullptr);  // as long and as strong as it was: the decayed one goes
  EXPECT_FLOAT_EQ(camera.GetShake().Remaining(), 55.0f);
  EXPECT_FLOAT_EQ(camera.GetShake().Amplitude(), 3.0f);
  // A longer but weaker shake does not win either, nor a stronger but shorter one.
  camera.Shake(1.0f, 2.0f, 100.0f, nullptr);
  // This and the shake before it both have frequency 2, so the one check for 8 shows that neither
  // replaced the running shake.
  camera.Shake(9.0f, 2.0f, 5.0f, nullptr);
  EXPECT_FLOAT_EQ(camera.GetShake().Frequency(), 8.0f);
  // The pause's stop ends it; the next shake starts afresh.
  camera.StopShake();
  EXPECT_FALSE(camera.GetShake().Running());
  // Kind 0 lost to the running shake above. It starts here because a stopped shake is no longer
  // compared with.
  camera.ShakeByKind(0, nullptr);
  EXPECT_FLOAT_EQ(camera.GetShake().Frequency(), 4.0f);
  // A shake runs out: remaining 0, and the placement stays as it was after.
  for (int i = 0; i < 20; ++i) camera.UpdateWithShake(1.0f);
  // Twenty ticks were run on a shake of 10, so the remaining time stops at exactly 0 and does not
  // go negative.
  EXPECT_EQ(camera.GetShake().Remaining(), 0.0f);
  const RQ::Matrix4 still = camera.WorldMatrix();
  camera.UpdateWithShake(1.0f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(camera.WorldMatrix().m[i], still.m[i]) << i;
}

TEST_F(CameraTest, PhasesComeFromTheGeneratorAndRunDownOverTheDuration) {
  const uint32_t state = 0x2468ACE1u;
  RandomSetState(state);
  float expected[3];
  // Each axis starts at a random angle plus one full turn for each unit of frequency. For
  // frequency 4 that is the draw + 25.13, with the draw between 0 and 6.28.
  for (float& phase : expected) phase = RandomRangeFloat(0.0f, RQ::kTwoPi) + RQ::kTwoPi * 4.0f;
  // The state is set back so that Shake draws the same three numbers. The test therefore also
  // fixes how many draws a shake takes and that they go to axes 0, 1 and 2 in order.
  RandomSetState(state);
  CCamera camera;
  camera.Shake(1.0f, 4.0f, 10.0f, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(camera.GetShake().Phase(i), expected[i]) << i;
    EXPECT_FLOAT_EQ(camera.GetShake().PhaseSpeed(i), expected[i] / 10.0f) << i;
  }
  EXPECT_FALSE(camera.GetShake().Directional());
  camera.SetWorldMatrix(Placement({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {5, 6, 7}));
  camera.UpdateWithShake(4.0f);
  // A phase runs down at phase / duration per tick, so it reaches 0 together with the shake; after
  // 4 of 10 ticks 0.6 of it is left.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(camera.GetShake().Phase(i), expected[i] * 0.6f, 1e-4f) << i;
  // The turn keeps the position and the axes orthonormal.
  const RQ::Matrix4& w = camera.WorldMatrix();
  EXPECT_EQ(w.m[12], 5.0f);
  EXPECT_EQ(w.m[14], 7.0f);
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(RQ::Dot(w.Row(r), w.Row(r)), 1.0f, 1e-5f) << r;
    EXPECT_NEAR(RQ::Dot(w.Row(r), w.Row((r + 1) % 3)), 0.0f, 1e-5f) << r;
  }
  // An unturned camera would have 0 in all three of these places; one that differs is enough to
  // show a rotation.
  EXPECT_FALSE(w.m[1] == 0.0f && w.m[2] == 0.0f && w.m[6] == 0.0f) << "it turned";
}

// The direction is given in world space but judged from the camera. World (0, 1, 0) is ahead for
// the unturned camera and gives minus its right, yet it is the right side of the turned camera and
// gives its up. The axis that comes back is in world space again.
TEST_F(CameraTest, ADirectionalShakeTurnsAboutTheAxisAcrossTheDirection) {
  struct {
    const char* name;
    RQ::Matrix4 placement;
    RQ::Vector3 direction;
    RQ::Vector3 axis;
  } cases[] = {
      // Seen from the side the axis is the camera's up; from ahead, its right turned back.
      {"from the right", Placement({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 4, 5}), {1, 0, 0}, {0, 0, 1}},
      {"from ahead", Placement({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, 4, 5}), {0, 1, 0}, {-1, 0, 0}},
      {"a turned camera", Placement({0, 1, 0}, {-1, 0, 0}, {0, 0, 1}, {0, 0, 0}), {0, 1, 0}, {0, 0, 1}},
      {"no direction at all", Placement({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}), {0, 0, 0}, {0, 0, 0}},
      // Right and forward the same: the view has no inverse, the view-space axis stays.
      {"a singular view", Placement({1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}), {0, 0, 1}, {-1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CCamera camera;
    // This sets the shake's owner link, which is null after construction, before a shake that
    // depends on the camera's orientation is started.
    camera.SetController(0);
    camera.SetWorldMatrix(c.placement);
    camera.Shake(2.0f, 1.0f, 8.0f, &c.direction);
    const CameraShake& shake = camera.GetShake();
    // Passing a direction makes the shake directional even if the vector is zero. The axis is then
    // zero as well, and the update below must still leave a finite matrix.
    ASSERT_TRUE(shake.Directional());
    EXPECT_NEAR(shake.Axis().x, c.axis.x, 1e-6f);
    EXPECT_NEAR(shake.Axis().y, c.axis.y, 1e-6f);
    EXPECT_NEAR(shake.Axis().z, c.axis.z, 1e-6f);
    // A directional shake has no random part: its phase is one full turn x the frequency of 1, and
    // it runs down by 6.2832 / 8 = 0.7854 per tick.
    EXPECT_FLOAT_EQ(shake.Phase(1), RQ::kTwoPi);
    EXPECT_FLOAT_EQ(shake.PhaseSpeed(1), RQ::kTwoPi / 8.0f);
    camera.UpdateWithShake(1.0f);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(camera.WorldMatrix().m[i])) << i;
  }
}

// A level's property database of 34 camera attach nodes, ids 1 to 34, the angles of node i
// i and 2i degrees, node i at (i, 0, 0).
std::string AttachNodeDatabase() {
  std::string instances;
  for (int i = 1; i <= 34; ++i) {
    // The std::string is needed because two character arrays cannot be joined with +. Node 17, for
    // example, gets id 17, stands at (17, 0, 0) and has the angles 17 and 34 degrees.
    instances += (i > 1 ? ", " : "") + std::string(R"({"name": "cam)") + std::to_string(i) +
                 R"(", "class": "CameraAttachNode", "transform": [0, 1, 0, -1, 0, 0, 0, 0, 1, )" +
                 std::to_string(i) + R"(, 0, 0], "values": {"#d260014a": )" + std::to_string(i) +
                 R"(, "#04812a07": )" + std::to_string(i) + ".0, \"#b4470aab\": " + std::to_string(2 * i) +
                 ".0}}";
  }
  // The class entry declares the three properties under the same names the instances use for their
  // values: the id is of type 3, the two angles of type 4.
  return R"({"classes": [{"name": "CameraAttachNode", "properties": [
               {"name": "#d260014a", "type": 3}, {"name": "#04812a07", "type": 4},
               {"name": "#b4470aab", "type": 4}]}], "instances": [)" +
         instances + "]}";
}

TEST_F(CameraTest, TheAttachTableHoldsThirtyTwoNodesFoundByTheirId) {
  std::vector<uint8_t> block = datagen::GenerateBlock("flexprop", AttachNodeDatabase());
  ASSERT_TRUE(FlexProp_LoadDatabase(block.data(), block.size(), nullptr, 0));
  // The type map has to exist before nodes can be created by type name, and the table is emptied
  // so that nodes of an earlier test do not use up its 32 places.
  NodeTypeMap_Build();
  CameraAttach_Clear();
  ASSERT_EQ(FlexProp_GetInstanceCount(), 34);
  for (int32_t i = 0; i < 34; ++i) {
    WorldEntry entry{0, nullptr, FlexProp_GetInstance(i)};
    // Creation succeeds for nodes 33 and 34 too. A full table costs them their entry in it, not
    // their creation, so the result does not tell whether a node can be found later.
    EXPECT_TRUE(NodeType_Create(entry.GetTypeName(), &entry)) << "the node type is known by name";
  }
  EXPECT_EQ(CameraAttach_Count(), kCameraAttachNodes);
  for (int32_t id : {1, 17, 32}) {
    const CameraAttachNode* node = FindCameraAttachNode(id);
    ASSERT_NE(node, nullptr) << id;
    EXPECT_EQ(node->AttachId(), id);
    // The database holds degrees and the node radians: for id 17 that is 17 x 0.017453292 =
    // 0.2967.
    EXPECT_NEAR(node->AngleA(), static_cast<float>(id) * 0.017453292f, 1e-6f);
    EXPECT_NEAR(node->AngleB(), static_cast<float>(2 * id) * 0.017453292f, 1e-6f);
    RQ::Matrix4 m;
    CameraAttachNode::GetMatrix(*node, &m);
    EXPECT_EQ(m.m[12], static_cast<float>(id));
    EXPECT_EQ(m.m[1], 1.0f) << "the node's orientation";
    EXPECT_EQ(m.m[4], -1.0f);
  }
  EXPECT_EQ(FindCameraAttachNode(33), nullptr) << "the 33rd node is not recorded";
  EXPECT_EQ(FindCameraAttachNode(0), nullptr);
  // The restart is checked before the level's end, because after the end there would be no nodes
  // left to keep.
  CameraSystem_Reset();
  EXPECT_EQ(CameraAttach_Count(), kCameraAttachNodes) << "a restart keeps the level's nodes";
  CameraSystem_LevelEnd();
  EXPECT_EQ(CameraAttach_Count(), 0);
  EXPECT_EQ(FindCameraAttachNode(1), nullptr);
  FlexProp_UnloadDatabase();
}

TEST(Viewports, TheRectangleGivesWidthHeightAndTheTransform) {
  CViewport fresh;
  EXPECT_TRUE(fresh.Changed());
  EXPECT_FALSE(fresh.TransformValid());
  EXPECT_EQ(fresh.Width(), 0.0f);
  // Width and height stand on the diagonal. Both cases fit m[12] = x0 + x1 - 1 and m[13] = 1 - y0
  // - y1: the second gives 10 + 110 - 1 = 119 and 1 - 20 - 70 = -89.
  struct {
    float x0, y0, x1, y1;
    float expected[16];
  } cases[] = {
      {0, 0, 480, 272, {480, 0, 0, 0, 0, 272, 0, 0, 0, 0, 1, 0, 479, -271, 0, 1}},
      {10, 20, 110, 70, {100, 0, 0, 0, 0, 50, 0, 0, 0, 0, 1, 0, 119, -89, 0, 1}},
  };
  for (const auto& c : cases) {
    CViewport viewport(1, 1, 2, 2, 7);
    // The first rectangle's matrix is built and the changed flag cleared, so that the flags
    // checked below can come from SetRect alone. GetMatrix later rebuilds the matrix and makes it
    // valid again.
    viewport.GetMatrix();
    viewport.ClearChanged();
    viewport.SetRect(c.x0, c.y0, c.x1, c.y1);
    EXPECT_TRUE(viewport.Changed());
    EXPECT_FALSE(viewport.TransformValid());
    EXPECT_EQ(viewport.Width(), c.x1 - c.x0);
    EXPECT_EQ(viewport.Height(), c.y1 - c.y0);
    EXPECT_EQ(viewport.Id(), 7u);
    const RQ::Matrix4& m = viewport.GetMatrix();
    EXPECT_TRUE(viewport.TransformValid());
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], c.expected[i]) << c.x1 << " " << i;
  }
}

TEST_F(CameraTest, TheLevelSetsTheScenesCamerasAndThePlayersCamera) {
  SceneRoot::ResetScene();
  CCamera first;
  CCamera second;
  CGameObject other;
  ASSERT_TRUE(QueueAddCamera(&first));
  // The scene's list takes a plain game object between the two cameras. Setting the planes has to
  // pass over it and still reach the camera behind it.
  ASSERT_TRUE(QueueAddCamera(&other));
  ASSERT_TRUE(QueueAddCamera(&second));
  Cameras_SetPlanes(0.25f, 300.0f);
  for (CCamera* camera : {&first, &second}) {
    EXPECT_EQ(camera->NearPlane(), 0.25f);
    EXPECT_EQ(camera->FarPlane(), 300.0f);
  }
  EXPECT_EQ(Cameras_DefaultNearPlane(), 0.25f) << "the level's near plane is the default after";
  PlayerCamera_Setup(0);  // no player: nothing
  // The list refers to objects local to this test, so it is emptied before they go out of scope.
  SceneRoot::ResetScene();
  // The near plane set above stays on as the default, so it is replaced here by the player
  // camera's constants. With the list empty no camera is touched.
  Cameras_SetPlanes(kPlayerCameraNear, kPlayerCameraFar);
}

TEST(CameraModule, TheStartUpCameraAndTheStartedFlag) {
  CreateStartupCamera();
  CCamera* made = StartupCamera();
  ASSERT_NE(made, nullptr);
  // A second call while the camera exists keeps it; the pointer compared below would differ if a
  // new one had been made.
  CreateStartupCamera();
  EXPECT_EQ(StartupCamera(), made) << "one camera until shutdown";
  DeleteStartupCamera();
  EXPECT_EQ(StartupCamera(), nullptr);
  CameraSystem_SetStarted();
  EXPECT_TRUE(CameraSystem_Started());
  CameraSystem_ClearStarted();
  EXPECT_FALSE(CameraSystem_Started());
  EXPECT_NE(Camera_CurrentPlaneSet().planes, nullptr);
  // The valid plane sets are numbered 0 to 23. An index on either side of that range gives null,
  // which a caller has to check for.
  EXPECT_NE(Camera_PlaneSet(23), nullptr);
  EXPECT_EQ(Camera_PlaneSet(24), nullptr);
  EXPECT_EQ(Camera_PlaneSet(-1), nullptr);
}

// Cameras of random placements and fields of view, for the NumPy check of the view, the
// projection and the view-projection; and shakes applied to random placements.
TEST(OracleVectorsRender, CameraMatrices) {
  VectorFile out("camera_matrices.txt");
  if (!out.Open()) GTEST_SKIP() << "AGFX_ORACLE_DIR not set";
  uint32_t seed = 0x13572468u;
  // The draws use a seed of their own, so they neither depend on the shared generator's state nor
  // change it. A fraction of 0.25 for the range -3 to 3 gives -3 + 6 x 0.25 = -1.5.
  const auto draw = [&seed](float lo, float hi) { return lo + (hi - lo) * RandomFloatScaled(1.0f, &seed); };
  for (int i = 0; i < 300; ++i) {
    RQ::Matrix4 world;
    RQ::Matrix4::FromAxisAngle(world, [&] {
      RQ::Vector3 axis(draw(-1, 1), draw(-1, 1), draw(-1, 1));
      axis.Normalize();
      return axis;
    }(), draw(-3, 3));
    world.m[12] = draw(-50, 50);
    world.m[13] = draw(-50, 50);
    world.m[14] = draw(-50, 50);
    CCamera camera;
    camera.SetWorldMatrix(world);
    // Every fifth camera is orthographic, 60 of the 300.
    const bool ortho = i % 5 == 0;
    // These ranges keep the matrices well defined: the half angle stays below a quarter turn
    // (1.57), where the tangent has no bound, and the near plane's largest value, 2, stays below
    // the far plane's smallest, 10.
    const float halfAngle = draw(0.2f, 1.2f);
    const float nearPlane = draw(0.05f, 2.0f);
    const float farPlane = draw(10.0f, 500.0f);
    camera.SetNearPlane(nearPlane);
    camera.SetFarPlane(farPlane);
    if (ortho) {
      camera.SetOrthographic(draw(10, 500), draw(10, 300));
    } else {
      camera.SetFieldOfView(halfAngle);
    }
    camera.Update(1.0f);
    // The order of the fields is the format the reader relies on: the kind, the inputs, then the
    // view, projection and product. The inputs are written beside the results, so the check can be
    // worked out from the record alone.
    out.Word("camera").Int(ortho ? 1 : 0).Floats(world.m, 16).Floats({nearPlane, farPlane});
    out.Floats({camera.Parameter(0), camera.Parameter(1)});
    out.Floats(camera.ViewMatrix().m, 16).Floats(camera.ProjectionMatrix().m, 16);
    out.Floats(camera.ViewProjectionMatrix().m, 16).End();
  }
  for (int i = 0; i < 200; ++i) {
    RQ::Matrix4 world;
    RQ::Vector3 axis(draw(-1, 1), draw(-1, 1), draw(-1, 1));
    axis.Normalize();
    RQ::Matrix4::FromAxisAngle(world, axis, draw(-3, 3));
    world.m[12] = draw(-5, 5);
    // This shake belongs to no camera: Apply is given the matrix to turn directly.
    CameraShake shake;
    const bool directional = i % 2 == 1;
    RQ::Vector3 direction(draw(-1, 1), draw(-1, 1), draw(-1, 1));
    // The shortest duration is 5 and the longest step below 3, so no shake runs out within its one
    // step.
    shake.Start(draw(0.1f, 3), draw(0.5f, 10), draw(5, 60), directional ? &direction : nullptr);
    const float dt = draw(0.5f, 3);
    out.Word(directional ? "directional" : "shake").Floats(world.m, 16).Floats({dt});
    // The shake's state is written before Apply, which runs it down. The checker needs the values
    // that the step started from.
    out.Floats({shake.Remaining(), shake.Amplitude(), shake.Decay(), shake.Phase(0), shake.Phase(1),
                shake.Phase(2), shake.PhaseSpeed(0), shake.PhaseSpeed(1), shake.PhaseSpeed(2)});
    out.Floats({shake.Axis().x, shake.Axis().y, shake.Axis().z});
    // Apply turns the matrix in place, so the same variable is written twice: before this call as
    // the input and after it as the result.
    shake.Apply(dt, world);
    out.Floats(world.m, 16).End();
  }
}

}  // namespace
}  // namespace camera_test
