/*
 * Turns a camera's placement into view and projection matrices, lets a decaying shake turn that
 * placement, and holds the attach-node table and the plane sets. Setters only clear validity
 * flags; the matrix getters rebuild on demand, and the combined one pulls in the other two. A
 * shake advances only through UpdateWithShake, which writes the turned placement back into the
 * world matrix, so the turns add up unless the owner sets the placement anew each frame. The
 * tables, the wide-screen query and the start-up camera are file-level state.
 */
#include "render/camera.h"

#include <algorithm>
#include <cmath>

#include "engine/math/scalar.h"
#include "engine/random.h"
#include "object/data/object_registries.h"
#include "object/data/world_entry.h"
#include "object/entity/script_object.h"
#include "object/scene/lod_manager.h"

namespace {

struct CameraShakePreset {
  float amplitude;
  float frequency;
  float duration;
};

constexpr CameraShakePreset kShakePresets[kCameraShakePresets] = {
    {0.6f, 4.0f, 10.0f}, {1.0f, 4.0f, 6.0f},  {0.5f, 8.0f, 4.0f},  {1.25f, 3.0f, 30.0f},
    {2.0f, 8.0f, 55.0f}, {3.0f, 8.0f, 55.0f}, {1.0f, 2.0f, 30.0f}, {1.0f, 2.0f, 30.0f},
    {0.25f, 3.0f, 8.0f}, {0.25f, 1.0f, 6.0f}, {0.1f, 4.0f, 6.0f},  {0.8f, 4.0f, 6.0f},
    {2.5f, 4.0f, 6.0f},  {0.5f, 5.0f, 6.0f},  {0.5f, 20.0f, 6.0f}, {0.8f, 5.0f, 6.0f},
    {0.8f, 5.0f, 6.0f},  {2.0f, 5.0f, 6.0f},  {2.0f, 20.0f, 6.0f}, {1.0f, 4.0f, 6.0f},
};

// Radians for each unit of amplitude: amplitude 2 turns at most 0.1 about each axis in one call.
constexpr float kShakeTurn = 0.05f;
// Half of kShakeTurn because its wave runs from 0 to 2, not from -1 to 1; the peak turn is the
// same.
constexpr float kDirectionalShakeTurn = 0.025f;
// The placement's position while it turns; the saved one is written back after.
constexpr float kShakePivotOffset = 0.1f;

bool NoWideScreen() { return false; }
// Never null: the setter puts NoWideScreen in place of null, and SetFieldOfView calls it untested.
CameraWideScreenQuery gWideScreen = &NoWideScreen;

// The rotation part of m applied to a row vector.
RQ::Vector3 CameraTurn(const RQ::Vector3& v, const RQ::Matrix4& m) {
  RQ::Vector3 out;
  Mat4_TransformVector(m, out, v);
  return out;
}

// m := m x (the turn by angle about the axis); a zero axis turns nothing.
void CameraTurnAbout(RQ::Matrix4& m, RQ::Vector3 axis, float angle) {
  if (axis.NormalizeGetLength() == 0.0f) return;
  RQ::Matrix4 r;
  RQ::Matrix4::FromAxisAngle(r, axis, angle);
  // Row vectors put r after m, so the turn is about a world axis through the origin and swings the
  // translation row too.
  RQ::Matrix4::Product(m, r, m);
}

CameraAttachNode gAttachNodes[kCameraAttachNodes];
int32_t gAttachCount = 0;

NodeType gCameraAttachNodeType;
// Before main, as the other node types: the level's world build finds it by name.
[[maybe_unused]] const bool gCameraAttachRegistered = [] {
  // A file's globals are initialised from top to bottom, so the node type declared above exists
  // before it is registered.
  NodeType_Register(&gCameraAttachNodeType, "CameraAttachNode", &CameraAttach_Register);
  return true;
}();

CameraPlaneSet gCurrentPlanes;
CameraPlaneSet gPlaneSets[kCameraPlaneSets];

CCamera* gStartupCamera = nullptr;
bool gCameraSystemStarted = false;

}  // namespace

// ---- shakes ----

void GetShakePreset(int32_t kind, float* amplitude, float* frequency, float* duration) {
  if (kind < 0 || kind >= kCameraShakePresets) return;
  *amplitude = kShakePresets[kind].amplitude;
  *frequency = kShakePresets[kind].frequency;
  *duration = kShakePresets[kind].duration;
}

void CameraShake::Start(float amplitude, float frequency, float duration, const RQ::Vector3* direction) {
  // Either test alone keeps the old shake: one with 20 ticks left at amplitude 0.5 turns away a
  // new 1.0 over 6 ticks. Equal values let the new one in.
  if (Running() && (m_remaining > duration || m_amplitude > amplitude)) return;
  // A shake of no duration would never turn anything: it leaves the state as it was.
  if (!(duration > 0.0f)) return;
  m_matrix.Identity();
  m_remaining = duration;
  m_amplitude = amplitude;
  m_frequency = frequency;
  // Linear, so amplitude and time run out together: 1.0 over 6 ticks loses about 0.167 a tick. The
  // duration test above keeps this from dividing by zero.
  m_decay = amplitude / duration;
  // The frequency counts swings over the whole shake, not per tick. With 4 over 6 ticks the phase
  // starts at 25.13 and falls by 4.19 a tick to 0.
  const float cycle = RQ::kTwoPi * frequency;
  if (direction != nullptr) {
    m_directional = 1;
    RQ::Matrix4 view;
    view.Identity();
    if (m_owner != nullptr) view = m_owner->ViewMatrix();
    const RQ::Vector3 d = CameraTurn(*direction, view);
    const float s = d.z > 0.0f ? 1.0f : -1.0f;
    const float a = std::fabs(d.z);
    const float a6 = a * a * a * a * a * a;
    const float k = 1.0f - a6;
    // The axis has no z in view space, so the shake does not roll the picture. A direction along
    // the view leaves no sideways part to build an axis from, so a6 blends in the x axis: |d.z| of
    // 0.5 gives a weight of 0.016, 0.9 gives 0.53. A direction of (1, 0, 0) gives (0, 1, 0). The
    // weights expect a unit-length direction.
    RQ::Vector3 axis(-s * a6 - d.y * k, d.x * k, 0.0f);
    axis.Normalize();
    // A singular view has no inverse: the axis stays as it is in view space.
    RQ::Matrix4 inverse;
    inverse.Identity();
    RQ::Matrix4::Inverse(inverse, view);
    // Back to world space, where Apply turns the placement. The axis is fixed from here on, even
    // if the camera turns later.
    m_axis = CameraTurn(axis, inverse);
    m_p2 = cycle;
    m_s2 = m_p2 / duration;
    return;
  }
  m_directional = 0;
  float* phases[3] = {&m_p1, &m_p2, &m_p3};
  float* speeds[3] = {&m_s1, &m_s2, &m_s3};
  // Each phase gets up to one extra random swing and its own speed, so all three reach 0 as the
  // time runs out: frequency 4 gives between 4 and 5 swings.
  for (int i = 0; i < 3; ++i) {
    *phases[i] = RandomRangeFloat(0.0f, RQ::kTwoPi) + cycle;
    *speeds[i] = *phases[i] / duration;
  }
}

// The caller tests Running first; the amplitude has no lower limit here.
void CameraShake::Apply(float dt, RQ::Matrix4& placement) {
  m_remaining = std::max(0.0f, m_remaining - dt);
  m_amplitude -= m_decay * dt;
  // Saved because the turns below would carry the position around the world origin.
  const RQ::Vector3 position = placement.Row(3);
  placement.m[12] = 0.0f;
  placement.m[13] = 0.0f;
  placement.m[14] = kShakePivotOffset;
  if (m_directional == 0) {
    m_p1 -= m_s1 * dt;
    m_p3 -= m_s3 * dt;
    m_p2 -= m_s2 * dt;
    // The order matters: each later turn takes its axis from the placement as already turned by
    // the ones before.
    CameraTurnAbout(placement, placement.Row(0), kShakeTurn * m_amplitude * std::sin(m_p3));
    CameraTurnAbout(placement, placement.Row(2), kShakeTurn * m_amplitude * std::sin(m_p1));
    CameraTurnAbout(placement, placement.Row(1), kShakeTurn * m_amplitude * std::sin(m_p2));
  } else {
    m_p2 -= m_s2 * dt;
    // The sine plus one never goes negative, so the placement sways to one side of its rest and
    // back without crossing over.
    CameraTurnAbout(placement, m_axis, (std::sin(m_p2) + 1.0f) * m_amplitude * kDirectionalShakeTurn);
  }
  placement.m[12] = position.x;
  placement.m[13] = position.y;
  placement.m[14] = position.z;
}

// ---- the camera ----

CCamera::CCamera() {
  RQ::Matrix4 identity;
  identity.Identity();
  CGameObject::SetWorldMatrix(identity);
  m_view.Identity();
  m_projection.Identity();
  m_viewProjection.Identity();
}

CCamera::~CCamera() {
  if (m_scriptObject != nullptr) ScriptObject_Destroy(m_scriptObject);
  m_scriptObject = nullptr;
}

void CCamera::InvalidateView() {
  m_viewValid = 0;
  m_viewProjectionValid = 0;
}

void CCamera::InvalidateProjection() {
  m_projectionValid = 0;
  m_viewProjectionValid = 0;
  // Stays set through rebuilds until ClearChanged; moving the camera does not set it.
  m_changed = 1;
}

// The getters are called for their rebuilding. The base goes first so that a move made there is
// already in the matrices.
void CCamera::Update(float dt) {
  CGameObject::Update(dt);
  ViewMatrix();
  ProjectionMatrix();
  ViewProjectionMatrix();
}

// This and the overrides below pair the base operation with the invalidation; a transform that
// skips it leaves a stale view.
void CCamera::SetWorldMatrix(const RQ::Matrix4& world) {
  CGameObject::SetWorldMatrix(world);
  InvalidateView();
}
void CCamera::SetLocalMatrix(const RQ::Matrix4& local) {
  CGameObject::SetLocalMatrix(local);
  InvalidateView();
}
void CCamera::PreMultiplyWorld(const RQ::Matrix4& m) {
  CGameObject::PreMultiplyWorld(m);
  InvalidateView();
}
void CCamera::PostMultiplyWorld(const RQ::Matrix4& m) {
  CGameObject::PostMultiplyWorld(m);
  InvalidateView();
}
void CCamera::Translate(const RQ::Vector3& v) {
  CGameObject::Translate(v);
  InvalidateView();
}
void CCamera::RotateAboutAxis(const RQ::Vector3& axis, float angle) {
  CGameObject::RotateAboutAxis(axis, angle);
  InvalidateView();
}
void CCamera::RotateLocalX(float angle) {
  CGameObject::RotateLocalX(angle);
  InvalidateView();
}
void CCamera::RotateLocalY(float angle) {
  CGameObject::RotateLocalY(angle);
  InvalidateView();
}
void CCamera::RotateLocalZ(float angle) {
  CGameObject::RotateLocalZ(angle);
  InvalidateView();
}
void CCamera::SetPosition(const RQ::Vector3& p) {
  CGameObject::SetPosition(p);
  InvalidateView();
}
void CCamera::SetAxes(const RQ::Vector3& x, const RQ::Vector3& y, const RQ::Vector3& z) {
  CGameObject::SetAxes(x, y, z);
  InvalidateView();
}
void CCamera::Reorthogonalize() {
  CGameObject::Reorthogonalize();
  InvalidateView();
}

void CCamera::ResetTransform() {
  RQ::Matrix4 identity;
  identity.Identity();
  CGameObject::SetWorldMatrix(identity);
  InvalidateView();
}

void CCamera::SetNearPlane(float distance) {
  m_near = distance;
  InvalidateProjection();
}

void CCamera::SetFarPlane(float distance) {
  m_far = distance;
  InvalidateProjection();
}

void CCamera::SetController(int32_t value) {
  m_controller = value;
  m_shake.SetOwner(this);
}

bool CCamera::SetFieldOfView(float halfAngle) {
  const float t = std::tan(halfAngle);
  const float horizontal = gWideScreen() ? t * kWideScreenFactor : t;
  if (m_controller != 0) return false;
  // A half angle of 45 degrees gives tangents 1 and 0.75 and full angles of 90 and about 73.7
  // degrees; on a wide screen the horizontal pair becomes 1.333 and about 106.3.
  const float hx = std::atan2(horizontal, 1.0f);
  const float hy = std::atan2(t * kAspect, 1.0f);
  m_params[0] = std::tan(hx);
  m_params[1] = std::tan(hy);
  m_params[2] = 2.0f * hx;
  m_params[3] = 2.0f * hy;
  m_perspective = 1;
  InvalidateProjection();
  return true;
}

// Works under a controller too: only SetFieldOfView tests for one.
void CCamera::SetFieldOfViewXY(float horizontalHalfAngle, float verticalHalfAngle) {
  m_params[0] = std::tan(horizontalHalfAngle);
  m_params[1] = std::tan(verticalHalfAngle);
  m_params[2] = 2.0f * horizontalHalfAngle;
  m_params[3] = 2.0f * verticalHalfAngle;
  m_perspective = 1;
  InvalidateProjection();
}

bool CCamera::SetOrthographic(float width, float height) {
  m_params[0] = width;
  m_params[1] = height;
  m_params[2] = 0.0f;
  m_params[3] = 0.0f;
  m_perspective = 0;
  InvalidateProjection();
  return false;
}

void CCamera::UpdateWithShake(float dt) {
  // Also covers the base-class SetWorldMatrix below, which bypasses the invalidating override.
  // Apply does not read the view, so it stays invalid until Update.
  InvalidateView();
  if (m_shake.Running()) {
    RQ::Matrix4 placement = WorldMatrix();
    m_shake.Apply(dt, placement);
    CGameObject::SetWorldMatrix(placement);
  }
  Update(dt);
}

void CCamera::Shake(float amplitude, float frequency, float duration, const RQ::Vector3* direction) {
  m_shake.Start(amplitude, frequency, duration, direction);
}

void CCamera::ShakeByKind(int32_t kind, const RQ::Vector3* direction) {
  // The zeros matter: GetShakePreset leaves them for an unknown kind, and Start then leaves a
  // running shake undisturbed.
  float amplitude = 0.0f;
  float frequency = 0.0f;
  float duration = 0.0f;
  GetShakePreset(kind, &amplitude, &frequency, &duration);
  Shake(amplitude, frequency, duration, direction);
}

const RQ::Matrix4& CCamera::ViewMatrix() {
  if (m_viewValid == 0) {
    const RQ::Matrix4& w = WorldMatrix();
    const RQ::Vector3 right = w.Row(0);
    const RQ::Vector3 forward = w.Row(1);
    const RQ::Vector3 up = w.Row(2);
    const RQ::Vector3 p = w.Row(3);
    // The inverse of the placement, by transposing its axes, which holds only while they are
    // orthonormal. Forward becomes view z and up becomes view y: from (0, 10, 0) with identity
    // axes, the point (0, 15, 0) lands at depth 5.
    const float values[16] = {right.x, up.x, forward.x, 0.0f,  //
                              right.y, up.y, forward.y, 0.0f,  //
                              right.z, up.z, forward.z, 0.0f,  //
                              -RQ::Dot(p, right), -RQ::Dot(p, up), -RQ::Dot(p, forward), 1.0f};
    m_view.Set(values);
    m_viewValid = 1;
  }
  return m_view;
}

const RQ::Matrix4& CCamera::ProjectionMatrix() {
  if (m_projectionValid == 0) {
    if (m_perspective != 0) {
      // The default far plane of 1000 becomes 100000 here, while FarPlane still answers 1000 and
      // the orthographic case uses it as it is.
      m_projection.SetPerspective(m_params[0], m_params[1], m_near, m_far * kFarFactor);
    } else {
      m_projection.SetOrtho(m_params[0], m_params[1], m_near, m_far);
    }
    m_projectionValid = 1;
  }
  return m_projection;
}

const RQ::Matrix4& CCamera::ViewProjectionMatrix() {
  if (m_viewProjectionValid == 0) {
    const RQ::Matrix4& projection = ProjectionMatrix();
    // With row vectors the view applies first, so it stands on the left.
    RQ::Matrix4::Product(ViewMatrix(), projection, m_viewProjection);
    m_viewProjectionValid = 1;
  }
  return m_viewProjection;
}

void Camera_SetWideScreenQuery(CameraWideScreenQuery query) {
  gWideScreen = query != nullptr ? query : &NoWideScreen;
}

// The default reads as null, so the answer can be handed back to the setter to restore it.
CameraWideScreenQuery Camera_WideScreenQuery() { return gWideScreen == &NoWideScreen ? nullptr : gWideScreen; }

// A null pointer fails the cast and gets the default. A perspective camera whose field of view was
// never set answers 0.
float Camera_FieldOfView(const CGameObject* camera) {
  const auto* c = dynamic_cast<const CCamera*>(camera);
  if (c == nullptr || !c->IsPerspective()) return CLodManager::kDefaultFieldOfView;
  return c->FullHorizontalAngle();
}

// ---- camera attach nodes ----

int32_t CameraAttachNode::AttachId() const { return FlexProp_GetInt(instance, kCameraAttachIdProperty); }

float CameraAttachNode::AngleA() const {
  return FlexProp_GetFloat(instance, kCameraAttachAngleAProperty) * kCameraDegreesToRadians;
}

float CameraAttachNode::AngleB() const {
  return FlexProp_GetFloat(instance, kCameraAttachAngleBProperty) * kCameraDegreesToRadians;
}

void CameraAttachNode::GetMatrix(const CameraAttachNode& node, RQ::Matrix4* out) {
  FlexProp_GetTransform(node.instance, out);
  RQ::Vector3 position;
  // The translation row comes from this separate read, whatever the transform put there.
  FlexProp_GetPosition(node.instance, &position);
  out->m[12] = position.x;
  out->m[13] = position.y;
  out->m[14] = position.z;
}

void CameraAttach_Register(WorldEntry* entry) {
  if (entry == nullptr || entry->instance == nullptr || gAttachCount >= kCameraAttachNodes) return;
  // Only the handle is kept, so the table has to be cleared before the instances go away.
  gAttachNodes[gAttachCount++].instance = entry->instance;
}

// With duplicate ids the earliest registered node wins. The pointer leads into the table, and
// CameraAttach_Clear empties what it points to.
const CameraAttachNode* FindCameraAttachNode(int32_t attachId) {
  for (int32_t i = 0; i < gAttachCount; ++i) {
    const CameraAttachNode& node = gAttachNodes[i];
    if (node.instance != nullptr && node.AttachId() == attachId) return &node;
  }
  return nullptr;
}

int32_t CameraAttach_Count() { return gAttachCount; }

void CameraAttach_Clear() {
  for (CameraAttachNode& node : gAttachNodes) node = CameraAttachNode{};
  gAttachCount = 0;
}

// ---- plane sets ----

CameraPlaneSet& Camera_CurrentPlaneSet() { return gCurrentPlanes; }

CameraPlaneSet* Camera_PlaneSet(int32_t index) {
  return index >= 0 && index < kCameraPlaneSets ? &gPlaneSets[index] : nullptr;
}

// ---- the module ----

void CreateStartupCamera() {
  if (gStartupCamera == nullptr) gStartupCamera = new CCamera();
}

void DeleteStartupCamera() {
  // Deleting null does nothing, so this may run without a camera; the reset lets
  // CreateStartupCamera make a new one.
  delete gStartupCamera;
  gStartupCamera = nullptr;
}

CCamera* StartupCamera() { return gStartupCamera; }

// Only the flag changes; the start-up camera is made and deleted separately.
void CameraSystem_SetStarted() { gCameraSystemStarted = true; }
void CameraSystem_ClearStarted() { gCameraSystemStarted = false; }
bool CameraSystem_Started() { return gCameraSystemStarted; }
