#pragma once

// Characters: every animated, skinned body of a level (soldiers, the players' bodies, the
// first-person weapon and arms objects). A character binds a skeleton instance and an
// animation graph, keeps two collision shapes, an optional hit-zone phantom, a volume tracker
// and a script holder. All of them are built in place in the character factory's pools and go
// back there through their pool link. Main thread only.

#include <cstdint>

#include "anim/anim_context.h"
#include "anim/anim_graph_instance.h"
#include "anim/skeletal_object.h"
#include "anim/skeleton.h"
#include "engine/math/matrix4.h"
#include "engine/math/vector.h"
#include "object/base/object_pool.h"
#include "object/base/weak_ref.h"
#include "object/entity/volume_tracker.h"
#include "object/render/fader.h"
#include "object/render/render_node.h"
#include "physics/character_proxy.h"
#include "physics/hit_box_table.h"
#include "player/character/anim_event_sink.h"

class CDamageMessage;
class CollisionShape;
class CProjectileBullet;
class CThrownObject;
class HitZonePhantom;
class ScriptObject;
struct PlayerSlot;

// The hit-zone shape set a character's phantom is built from (null: no phantom).
using CharacterShapeSet = HitBoxTableRef;

// The hit-zone phantom's collision group.
constexpr uint32_t kCharacterPhantomGroup = 18;
constexpr uint8_t kCharacterNoLayer = 255;
// The stance code skeleton set-up leaves.
constexpr uint16_t kCharacterDefaultStance = 41;
// Seconds per game tick.
constexpr float kCharacterTickSeconds = 0.016683351f;
// The phantom follows the character only past this squared distance (0.01 m).
constexpr float kCharacterPhantomMoveSquared = 0.0001f;
constexpr int32_t kCharacterAttachmentCount = 8;

// The default bounds box of a character without one of its own.
constexpr float kCharacterDefaultHalfExtents[3] = {0.375f, 0.3f, 0.8f};
constexpr float kCharacterDefaultCentre[3] = {0.0f, 0.0f, 0.8f};

// The attachment deleted with a skinned character (the skeleton data's own joint).
constexpr uint32_t kCharacterOwnedAttachmentJoint = 0x43FD9B2Du;
// The joint a knocked-off drop model leaves from.
constexpr uint32_t kCharacterDropJoint = 0x43FD9B2Du;
// How far past the struck point of a bullet's segment the hit zones are cast.
constexpr float kCharacterZoneRayLength = 3.0f;
// The ray word whose hits cover a zone from the entry point.
constexpr uint32_t kCharacterCoverRayWord = 0x4003;

// What a cast against a character's hit zones found.
struct CharacterZoneHit {
  float fraction = 1.0f;  // along the ray
  RQ::Vector3 point;      // world space
  RQ::Vector3 normal;     // world space, unit length
  uint32_t jointHash = 0;  // of the struck box's joint
};

// The event record each character carries inline: {type tag, id, word}.
struct CharacterEventRecord {
  uint32_t typeTag = 0;
  int32_t id = -1;
  uint32_t word = 0;
};

class CCharacter;

class CCharacter : public CSkeletalObject, public CPooledObject, public AnimGraphOwner {
 public:
  CCharacter();
  // Detaches from the scene, unregisters the tracker, releases the render node, the phantom
  // and both shapes; then the game object's part.
  ~CCharacter() override;

  // --- Game-object operations ---
  // Gives the object to the character factory, which destroys it in place.
  void OnReleased() override;
  void Update(float dt) override;
  CollisionShape* GetCollisionShape() override { return m_pBoundsShape; }
  CollisionShape* GetSecondaryCollisionShape() override { return m_pSecondShape; }
  RQ::Vector3& GetVelocity(RQ::Vector3& out) const override;
  // The joint of that name hash in the pose skeleton; false (out untouched) when absent.
  bool GetAttachPoint(uint32_t nameHash, RQ::Matrix4& out) const override;
  uint8_t GetCollisionLayer() const override { return m_collisionLayer; }
  void SetCollisionLayer(uint8_t layer) override { m_collisionLayer = layer; }
  void SendScriptMessage(int32_t messageId, uintptr_t data) override;
  ScriptObject* GetScriptObjectRef() override { return m_pScriptHolder; }
  CCharacter* AsCharacter() override { return this; }
  using CGameObject::AsCharacter;
  // A character's transform follows its heading and animation: these do nothing.
  void PreMultiplyWorld(const RQ::Matrix4&) override {}
  void PostMultiplyWorld(const RQ::Matrix4&) override {}
  void RotateAboutAxis(const RQ::Vector3&, float) override {}
  void RotateLocalX(float) override {}
  void RotateLocalY(float) override {}
  void SetAxes(const RQ::Vector3&, const RQ::Vector3&, const RQ::Vector3&) override {}
  // Adds the angle to the heading (wrapped into [-pi, pi]).
  void RotateLocalZ(float angle) override;

  // --- Skeletal-object operations ---
  Kesta::Character::SkeletonInstance* GetSkeleton() override { return &m_skeleton; }
  const float* GetJointMatrixAlt(int32_t joint) override { return GetPoseJointMatrix(joint); }
  float GetAuxValue() override { return GetDetailScale(); }

  // --- Character operations ---
  // The skeleton's root transform from the matrix (its bind transform for null).
  virtual void UpdateSkeletonRoot(const RQ::Matrix4* matrix);
  // The joint's global matrix in the pose skeleton; null outside it.
  virtual const float* GetPoseJointMatrix(int32_t joint);
  virtual float GetDetailScale() { return 1.0f; }
  virtual void SetupSkeleton();
  virtual void OnSetupDone() {}
  virtual void CreatePhysicsPhantom(const CharacterShapeSet* shapeSet);
  virtual void SetScale(float scale);
  virtual void UpdateAnimation(float ticks);
  virtual void UpdateBounds();
  virtual void SetBoundsFromCorners(const RQ::Vector3& /*min*/, const RQ::Vector3& /*max*/) {}
  virtual void SetScriptHolder(ScriptObject* holder) { m_pScriptHolder = holder; }
  virtual const RQ::Matrix4& GetWorldMatrix() const { return WorldMatrix(); }
  virtual void ResetOrientation();
  virtual bool AttachAtJoint(CGameObject* /*object*/, const char* /*jointName*/,
                             uint32_t /*markerHash*/) {
    return false;
  }
  virtual CGameObject* DetachAtJoint(const char* /*jointName*/) { return nullptr; }
  virtual AnimGraphInstance* GetAnimGraph() { return &m_animGraph; }
  virtual void FadeOut(float /*duration*/) {}
  virtual void SpareCharacterHook(uintptr_t /*argument*/) {}
  virtual Kesta::Character::SkeletonInstance* GetPoseSkeleton() { return &m_skeleton; }
  virtual uint16_t GetStance() const { return m_stance; }
  virtual void UpdateInactive(float /*ticks*/) {}
  // The graph's solver set adds its spine, head and single-joint solvers on the joints it
  // knows; the character only asks for them.
  virtual void AddSpineSolver();
  virtual void AddHeadSolver();
  virtual void AddWeaponSolver();

  // Kept for the multiplayer rules' respawn calls.
  // Told while the character's player waits in the respawn queue.
  virtual void NotifyWaitingForRespawn();
  // The respawn-request flags: the character has asked to be respawned.
  virtual bool WantsRespawn() const;
  // Marks the character to respawn at once.
  virtual void SetRespawnAtOnce();
  // Respawns the character with its player's slot data.
  virtual void RespawnFromSlot(const PlayerSlot& slot);

  // --- Animation-graph owner ---
  Kesta::Character::SkeletonInstance* GetSkeletonInstance() override { return GetSkeleton(); }
  void GetPosition(float* out3) override;
  using CGameObject::GetPosition;
  float GetHeading() override { return m_heading; }
  void SetPosition(const float* position3) override;
  using CGameObject::SetPosition;
  // Wraps the angle into [-pi, pi] and turns the world matrix to it, keeping the position.
  void SetHeading(float heading) override;
  void GetWorldMatrix(float* out16) override;
  // The plain character runs no script: 0 for each. Skinned characters, arms and weapons run
  // the AI's scripts with themselves as the context.
  float GetScriptVariable(uint32_t /*nameHash*/) override { return 0.0f; }
  int32_t RunStateChoiceScript(const char* /*buffer*/, uint32_t /*size*/,
                               const char* /*name*/) override {
    return 0;
  }
  float EvaluateParameter(const AnimExpressionRecord& /*expression*/,
                          const char* /*defaultName*/) override {
    return 0.0f;
  }

  // --- Hit response ---
  // The ray test of the hit zones for a bullet whose cast struck this character: from the
  // point of the bullet's segment being handled (its kept cast: start, end, hits and index),
  // kCharacterZoneRayLength along its flight. A struck zone gives the message its zone (by the
  // struck joint, seen from the message's side), its point, and the out point and normal;
  // the answer is true unless a later hit of the same segment that the cover ray word takes
  // lies nearer than the zone. A miss changes nothing and answers false. Outside a cast the
  // ray starts at the message's point and nothing covers.
  bool TestHitZones(CProjectileBullet* bullet, CDamageMessage& message, RQ::Vector3* outPoint,
                    RQ::Vector3* outNormal);
  // The zones posed at the body matrix and the skeleton's pose, then cast from `from` to `to`
  // in world space; false without a phantom, its zones or a struck box (or when the ray
  // starts inside one).
  bool CastHitZoneRay(const RQ::Vector3& from, const RQ::Vector3& to, CharacterZoneHit* hit);

  // --- Non-virtual ---
  // The next variation index of the side: side 2 counts 0 to 3, side 1 and others 0 and 1.
  void SetSide(uint32_t side);
  // The character owns its shapes: one it held before is deleted.
  void SetBoundsShape(CollisionShape* shape);
  void SetSecondShape(CollisionShape* shape);
  // The variation counters shared by every character back to 0 (tests, level change).
  static void ResetSideCounters();
  // The angle in [-pi, pi], by steps of 2 pi.
  static float WrapHeading(float angle);
  // A new default bounds box (identity axes, the default half extents and centre); null when
  // the memory pool refuses it.
  static CollisionShape* CreateDefaultBoundsShape();

  uint32_t Side() const { return m_side; }
  uint32_t Variation() const { return m_variation; }
  float Scale() const { return m_scale; }
  float Heading() const { return m_heading; }
  HitZonePhantom* Phantom() const { return m_pPhantom; }
  ScriptObject* ScriptHolder() const { return m_pScriptHolder; }
  RenderNode* GetRenderNode() const { return m_renderNode.Get(); }
  CVolumeTracker& VolumeTracker() { return m_volumeTracker; }
  AnimEventSink& EventSink() { return m_eventSink; }
  const CharacterEventRecord& EventRecord() const { return m_eventRecord; }
  void AddPendingTicks(float ticks) { m_pendingTicks += ticks; }
  float PendingTicks() const { return m_pendingTicks; }
  // The word the record gives the render node.
  void SetRenderWord(uint32_t word) { m_renderWord = word; }
  uint32_t RenderWord() const { return m_renderWord; }
  uint32_t Word(int index) const { return m_words[index & 1]; }
  void SetWord(int index, uint32_t value) { m_words[index & 1] = value; }
  // The bounds the last UpdateBounds found, before the scale.
  const RQ::Vector3& BoundsMin() const { return m_boundsMin; }
  const RQ::Vector3& BoundsMax() const { return m_boundsMax; }

 protected:
  uint32_t m_words[2] = {0, 0};
  float m_scale = 1.0f;
  HitZonePhantom* m_pPhantom = nullptr;
  CollisionShape* m_pBoundsShape = nullptr;
  CollisionShape* m_pSecondShape = nullptr;
  ScriptObject* m_pScriptHolder = nullptr;
  uint8_t m_collisionLayer = kCharacterNoLayer;
  float m_heading = 0.0f;
  uint16_t m_stance = 0;
  CharacterEventRecord m_eventRecord;
  RenderNodeRef m_renderNode;
  CVolumeTracker m_volumeTracker;
  AnimGraphInstance m_animGraph;
  Kesta::Character::SkeletonInstance m_skeleton;
  AnimEventSink m_eventSink;
  CCharacter* m_pSinkOwner = nullptr;
  uint8_t m_flags[2] = {1, 1};
  uint32_t m_side = 0;
  uint32_t m_variation = 0;
  float m_pendingTicks = 0.0f;
  uint32_t m_renderWord = 0;
  RQ::Vector3 m_boundsMin{0.0f, 0.0f, 0.0f};
  RQ::Vector3 m_boundsMax{0.0f, 0.0f, 0.0f};

 protected:
  // Throws a model off as a thrown object: spawned with the thrown flag, under the scene root
  // at the drop joint (the render transform without it), made physical and tossed along the
  // velocity's direction (straight up for none), fading at the end of its life. False when
  // the model gives no thrown object.
  bool TossDropModel(uint32_t modelId, const RQ::Vector3& velocity);
};

// The direction a drop is tossed along and its spin axis: the velocity made unit length
// (straight up when it has no finite length), and its horizontal perpendicular made unit
// length (zero for a vertical one, which does not spin).
void CharacterTossAxes(const RQ::Vector3& velocity, RQ::Vector3* direction, RQ::Vector3* spin);

// A static object of the model hung at a joint of the character through its AttachAtJoint;
// an object the character refuses goes again. False when nothing was hung.
bool CharacterAttachModel(CCharacter& character, uint32_t modelId, const char* jointName,
                          uint32_t markerHash);

// One object hung at a joint of a skinned character. Free while the joint hash is 0.
struct CharacterAttachment {
  static constexpr uint8_t kHiddenBit = 0x01;
  static constexpr uint8_t kMarkerValidBit = 0x02;

  // Weak: an attached object destroyed elsewhere reads null instead of dangling.
  CWeakRef<CGameObject> object;
  int32_t joint = -1;  // the joint's index in the skeleton
  RQ::Matrix4 markerOffset;
  uint32_t jointHash = 0;
  uint8_t flags = 0;

  void Clear() { *this = CharacterAttachment(); }
  bool IsFree() const { return jointHash == 0; }
};

class CSkinnedCharacter : public CCharacter {
 public:
  CSkinnedCharacter();
  // Releases the proxy, deletes the owned prop and the attachment at the owned joint, then
  // the character's part.
  ~CSkinnedCharacter() override;

  // The base update, then the stance from the proxy and the fader.
  void Update(float dt) override;
  bool UpdateBudgeted(float) override { return true; }
  // The attached objects follow their joints.
  void PostPhysicsUpdate(float dt) override;
  void SetCollisionLayer(uint8_t layer) override;
  void PlaceObjectAtOffset(CGameObject* object, const RQ::Vector3& offset) override;
  // Passed on to every attached object that is not hidden.
  void AddLight(int32_t lightIndex) override;
  void RemoveLight(int32_t lightIndex) override;
  float GetFadeValue() override { return m_fader.GetValue(); }
  CollisionShape* GetCollisionShape() override { return m_pBoundsShape; }
  CollisionShape* GetSecondaryCollisionShape() override { return m_pSecondShape; }
  void SetupSkeleton() override;
  void SetBoundsFromCorners(const RQ::Vector3& min, const RQ::Vector3& max) override;
  bool AttachAtJoint(CGameObject* object, const char* jointName, uint32_t markerHash) override;
  CGameObject* DetachAtJoint(const char* jointName) override;
  void FadeOut(float duration) override;

  // The AI's state-choice scripts and expressions, with this character as their context (the
  // avatar body's and the soldier's too).
  int32_t RunStateChoiceScript(const char* buffer, uint32_t size, const char* name) override;
  float EvaluateParameter(const AnimExpressionRecord& expression, const char* defaultName) override;

  virtual void DropWeapon() {}
  // Spawns a static object of the model and hangs it at the joint.
  virtual bool AttachModel(uint32_t modelId, const char* jointName, uint32_t markerHash);
  virtual void DropHeldObjects() {}
  virtual RQ::Vector3 GetLinearVelocity() const { return RQ::Vector3(0.0f, 0.0f, 0.0f); }

  // The record of the joint hash, or null.
  CharacterAttachment* FindAttachment(uint32_t jointHash);
  // The first free record, or null.
  CharacterAttachment* FindFreeAttachment();
  CGameObject* GetAttachedObject(const char* jointName);
  void SetRightHandHidden(bool hidden);
  void SetLeftHandHidden(bool hidden);
  void SetHeavyWeaponHidden(bool hidden);
  void ReleaseProxy();
  // The stance code from the proxy's state, a step of every skinned character's update (the
  // avatar body's too); never an avatar body's animation stance.
  void TakeStanceFromProxy();

  const CharacterAttachment& Attachment(int32_t index) const { return m_attachments[index]; }
  int32_t AttachmentCount() const;
  Fader& GetFader() { return m_fader; }
  CharacterRenderNode& OwnRenderNode() { return m_ownRenderNode; }
  CharacterProxy& Proxy() { return m_proxy; }
  bool DropDone() const { return m_dropDone != 0; }
  // The own render node is never shown: its attached objects are.
  bool OwnRenderNodeVisible() const { return m_ownRenderNodeVisible; }
  // The owned prop: kept hidden, deleted with the character.
  void SetOwnedProp(uint32_t modelId, CGameObject* prop);
  uint32_t OwnedPropModel() const { return m_ownedPropModel; }
  CGameObject* OwnedProp() const { return m_pOwnedProp; }

 protected:
  void SetHiddenAt(uint32_t jointHash, bool hidden);

  CharacterAttachment m_attachments[kCharacterAttachmentCount];
  Fader m_fader;
  uint32_t m_spareWord = 0xFFFFFFFFu;
  CharacterRenderNode m_ownRenderNode;
  uint32_t m_ownedPropModel = 0;
  CGameObject* m_pOwnedProp = nullptr;
  uint8_t m_dropDone = 0;
  CharacterProxy m_proxy;
  bool m_ownRenderNodeVisible = true;
};
