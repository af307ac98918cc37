#pragma once

// The cameras of the game. The server draws nothing, but game logic reads them: the level of
// detail compares each camera's position and horizontal field of view, and the off-line player
// drives its own camera every frame and lets explosions, hits and scripts shake it. A hosted
// game has no local player and so no camera. Also here: the camera shake with its twenty
// presets, the table of camera attach nodes placed in levels, and the plane sets of the view.
// Main thread only.

#include <cstdint>

#include "engine/math/matrix4.h"
#include "engine/math/plane.h"
#include "object/data/property_database.h"
#include "object/scene/game_object.h"

class CCamera;
class ScriptObject;

// ---- shakes ----

constexpr int32_t kCameraShakePresets = 20;

// The preset of a kind (0 to 19): amplitude, frequency and duration in ticks. Another kind
// leaves the three outputs as the caller set them.
void GetShakePreset(int32_t kind, float* amplitude, float* frequency, float* duration);

// A camera's shake: a small turn of its placement that runs down over its duration, either
// about three random-phased axes or, for a shake from a direction, about one axis across it.
class CameraShake {
 public:
  // Amplitude A, frequency f, duration T in ticks, an optional world direction. A running shake
  // wins when its remaining time is above T or its amplitude above A; a duration of 0 starts
  // nothing. A directional shake turns the direction into view space through the owner's view
  // (the identity without an owner).
  void Start(float amplitude, float frequency, float duration, const RQ::Vector3* direction);
  // dt in ticks: runs the shake down and turns the placement; its position stays.
  void Apply(float dt, RQ::Matrix4& placement);
  // Remaining time 0: the shake ends.
  void Stop() { m_remaining = 0.0f; }
  bool Running() const { return m_remaining > 0.0f; }

  void SetOwner(CCamera* owner) { m_owner = owner; }
  CCamera* Owner() const { return m_owner; }
  float Remaining() const { return m_remaining; }
  float Amplitude() const { return m_amplitude; }
  float Frequency() const { return m_frequency; }
  float Decay() const { return m_decay; }
  bool Directional() const { return m_directional != 0; }
  const RQ::Vector3& Axis() const { return m_axis; }
  // P1, P2, P3 and their speeds S1, S2, S3 (radians, radians a tick).
  float Phase(int i) const { return i == 0 ? m_p1 : i == 1 ? m_p2 : m_p3; }
  float PhaseSpeed(int i) const { return i == 0 ? m_s1 : i == 1 ? m_s2 : m_s3; }

 private:
  RQ::Matrix4 m_matrix;
  RQ::Vector3 m_axis;
  float m_remaining = 0.0f;
  float m_amplitude = 0.0f;
  float m_frequency = 0.0f;
  float m_decay = 0.0f;
  float m_p1 = 0.0f;
  float m_p2 = 0.0f;
  float m_p3 = 0.0f;
  float m_s1 = 0.0f;
  float m_s3 = 0.0f;
  float m_s2 = 0.0f;
  CCamera* m_owner = nullptr;
  uint8_t m_directional = 0;
};

// ---- the camera ----

// The world matrix is the camera's placement: row 0 right, row 1 the viewing direction, row 2
// up, row 3 the position.
class CCamera : public CGameObject {
 public:
  static constexpr float kDefaultNear = 0.001f;
  static constexpr float kDefaultFar = 1000.0f;
  // The horizontal tangent of a wide screen, against the vertical one of the 4:3 screen.
  static constexpr float kWideScreenFactor = 1.3333334f;
  static constexpr float kAspect = 0.75f;
  // The perspective's far distance, as a multiple of the far plane.
  static constexpr float kFarFactor = 100.0f;

  // Near 0.001, far 1000, parameters 0.5, 0.5, 0, 0, identity matrices (none valid yet),
  // perspective on and controller 0.
  CCamera();
  // Destroys an owned script object.
  ~CCamera() override;

  // The frame update: view, projection and view-projection, each rebuilt when invalid.
  void Update(float dt) override;

  // The transforms: the base operation, then view and view-projection are marked invalid.
  void SetWorldMatrix(const RQ::Matrix4& world) override;
  void SetLocalMatrix(const RQ::Matrix4& local) override;
  void PreMultiplyWorld(const RQ::Matrix4& m) override;
  void PostMultiplyWorld(const RQ::Matrix4& m) override;
  void Translate(const RQ::Vector3& v) override;
  void RotateAboutAxis(const RQ::Vector3& axis, float angle) override;
  void RotateLocalX(float angle) override;
  void RotateLocalY(float angle) override;
  void RotateLocalZ(float angle) override;
  void SetPosition(const RQ::Vector3& p) override;
  void SetAxes(const RQ::Vector3& x, const RQ::Vector3& y, const RQ::Vector3& z) override;
  void Reorthogonalize() override;
  // The world matrix becomes the identity.
  virtual void ResetTransform();

  ScriptObject* GetScriptObjectRef() override { return m_scriptObject; }
  // The camera owns it from now on (null for none).
  void SetScriptObject(ScriptObject* object) { m_scriptObject = object; }

  // Each marks projection and view-projection invalid and sets the changed flag.
  void SetNearPlane(float distance);
  void SetFarPlane(float distance);
  // While non-zero, field-of-view changes are refused. Points the shake's owner link at this
  // camera.
  void SetController(int32_t value);
  // The half angle in radians; false, nothing changed, under a controller. A wide screen widens
  // the horizontal tangent by 1.3333334, the vertical one is 0.75 of the unwidened.
  bool SetFieldOfView(float halfAngle);
  // Both half angles in radians.
  void SetFieldOfViewXY(float horizontalHalfAngle, float verticalHalfAngle);
  // Orthographic: width and height; answers false.
  bool SetOrthographic(float width, float height);

  // The owning player's frame: the running shake turns the placement (through SetWorldMatrix),
  // then as Update.
  void UpdateWithShake(float dt);
  void Shake(float amplitude, float frequency, float duration, const RQ::Vector3* direction);
  // The preset of the kind; another kind starts a shake of zeros, which does nothing.
  void ShakeByKind(int32_t kind, const RQ::Vector3* direction);
  // The running shake ends (a pause, which a running shake would otherwise outlast).
  void StopShake() { m_shake.Stop(); }
  const CameraShake& GetShake() const { return m_shake; }

  // Each built first when invalid.
  const RQ::Matrix4& ViewMatrix();
  const RQ::Matrix4& ProjectionMatrix();
  const RQ::Matrix4& ViewProjectionMatrix();

  float NearPlane() const { return m_near; }
  float FarPlane() const { return m_far; }
  // Perspective: the two tangents and the two full angles; orthographic: width, height, 0, 0.
  float Parameter(int i) const { return m_params[i]; }
  // The full horizontal angle in radians (0 for an orthographic camera).
  float FullHorizontalAngle() const { return m_perspective != 0 ? m_params[2] : 0.0f; }
  bool IsPerspective() const { return m_perspective != 0; }
  bool ViewValid() const { return m_viewValid != 0; }
  bool ProjectionValid() const { return m_projectionValid != 0; }
  bool ViewProjectionValid() const { return m_viewProjectionValid != 0; }
  bool Changed() const { return m_changed != 0; }
  void ClearChanged() { m_changed = 0; }
  int32_t Controller() const { return m_controller; }
  uint8_t ExtraFlag() const { return m_extraFlag; }
  void SetExtraFlag(uint8_t value) { m_extraFlag = value; }

 private:
  void InvalidateView();
  void InvalidateProjection();

  float m_near = kDefaultNear;
  float m_far = kDefaultFar;
  float m_params[4] = {0.5f, 0.5f, 0.0f, 0.0f};
  RQ::Matrix4 m_view;
  RQ::Matrix4 m_projection;
  RQ::Matrix4 m_viewProjection;
  uint8_t m_perspective = 1;
  uint8_t m_viewValid = 0;
  uint8_t m_projectionValid = 0;
  uint8_t m_viewProjectionValid = 0;
  uint8_t m_changed = 0;
  ScriptObject* m_scriptObject = nullptr;
  int32_t m_controller = 0;
  uint8_t m_extraFlag = 0;
  CameraShake m_shake;
};

// Whether the screen is wide; the server's settings answer it. Null puts back the default (no).
using CameraWideScreenQuery = bool (*)();
void Camera_SetWideScreenQuery(CameraWideScreenQuery query);
CameraWideScreenQuery Camera_WideScreenQuery();

// The full horizontal field of view of a camera, for the level of detail: a perspective
// CCamera's full angle, else the manager's default.
float Camera_FieldOfView(const CGameObject* camera);

// ---- camera attach nodes ----

constexpr int32_t kCameraAttachNodes = 32;
constexpr uint32_t kCameraAttachIdProperty = 0xD260014Au;
constexpr uint32_t kCameraAttachAngleAProperty = 0x04812A07u;
constexpr uint32_t kCameraAttachAngleBProperty = 0xB4470AABu;
constexpr float kCameraDegreesToRadians = 0.017453292f;

// A placed "CameraAttachNode" of the level: its property instance.
struct CameraAttachNode {
  FlexPropHandle instance = nullptr;

  int32_t AttachId() const;
  // The two angles, stored in degrees, in radians.
  float AngleA() const;
  float AngleB() const;
  // The node's orientation and position from its instance's transform.
  static void GetMatrix(const CameraAttachNode& node, RQ::Matrix4* out);
};

// The node type's handler: the entry's instance goes into the next free slot while fewer
// than 32 are held; later ones are not recorded.
void CameraAttach_Register(struct WorldEntry* entry);
// The first held node with that attach id, or null.
const CameraAttachNode* FindCameraAttachNode(int32_t attachId);
int32_t CameraAttach_Count();
// Level load and unload: count 0.
void CameraAttach_Clear();

// ---- plane sets ----

constexpr int32_t kCameraPlaneSetPlanes = 10;
constexpr int32_t kCameraPlaneSets = 24;
struct CameraPlaneSet {
  RQ::Plane planes[kCameraPlaneSetPlanes];
};
// The current visibility frustum that the world's occlusion tests read.
CameraPlaneSet& Camera_CurrentPlaneSet();
// One of the 24 plane sets; null outside [0, 24).
CameraPlaneSet* Camera_PlaneSet(int32_t index);

// ---- the module ----

// The camera object made at start-up, kept until shutdown (nothing else uses it).
void CreateStartupCamera();
void DeleteStartupCamera();
CCamera* StartupCamera();
void CameraSystem_SetStarted();
void CameraSystem_ClearStarted();
bool CameraSystem_Started();
